#include "nn/GraphFlow.h"

#include <algorithm>
#include <stdexcept>

#include "nn/BaseQueuedLayer.h"
#include "nn/ModelLimits.h"

namespace tarvo {

namespace {

struct Arrival {
    const BaseLayer<float>* source = nullptr;
    FrameFlow shape;
    FrameTiming timing;
};
using Arrivals = std::vector<Arrival>;

const FrameTiming kNoFrames{.rate = {0, 1}, .burst = 0};

// A joining layer takes its inputs in the order its record names them; any other layer has one.
Arrivals inInputOrder(const BaseLayer<float>& layer, const Arrivals& arrivals) {
    const auto* joining = dynamic_cast<const BaseQueuedLayer<float>*>(&layer);
    if (joining == nullptr) return arrivals;
    Arrivals ordered;
    for (const BaseLayer<float>* source : joining->inputs) {
        const auto found = std::find_if(arrivals.begin(), arrivals.end(),
                                        [&](const Arrival& arrival) { return arrival.source == source; });
        ordered.push_back(found == arrivals.end() ? Arrival{source, {}, kNoFrames} : *found);
    }
    return ordered;
}

// A joining layer combines the k-th frames of its inputs once the last of them is in.
FrameTiming timingIn(const Arrivals& in) {
    if (in.empty()) return kNoFrames;
    FrameTiming joined = in.front().timing;
    for (const Arrival& arrival : in) {
        if (!(arrival.timing.rate == joined.rate))
            throw std::length_error("branches that join run at different frame rates");
        joined.lead = std::max(joined.lead, arrival.timing.lead);
        joined.early = std::max(joined.early, arrival.timing.early);
        joined.burst = std::max(joined.burst, arrival.timing.burst);
    }
    return joined;
}

FrameTiming timingOut(const FrameTiming& in, const TimeStep& step) {
    if (in.rate.none() || step.silent) return kNoFrames;
    FrameTiming out;
    if (!in.rate.scaled(step.multiply, step.divide, kMaxRateTerm, out.rate))
        throw std::length_error("frame rate out of range");
    const double rateIn = in.rate.value(), rateOut = out.rate.value();
    out.lead = in.lead + static_cast<double>(step.skippedIn) / rateIn + static_cast<double>(step.droppedOut) / rateOut;
    out.early = in.early + static_cast<double>(step.multiply - 1) / rateOut;
    out.burst = cappedProduct((in.burst + step.divide - 1) / step.divide, step.multiply);
    return out;
}

// What each input of a joining layer holds from push to push: the frames that come while the latest
// branch catches up, the frames its own branch makes early, the one being combined, and the slack.
std::vector<int64_t> joinHolds(const Arrivals& in, const FrameTiming& joined) {
    std::vector<int64_t> holds;
    for (const Arrival& arrival : in) {
        const double waits = joined.lead - arrival.timing.lead + arrival.timing.early;
        holds.push_back(cappedSum(wholeFrames(waits * joined.rate.value()), 1 + kHeldFrameSlack));
    }
    return holds;
}

// Tells the layer what it may hold and returns the floats that takes.
int64_t setHolds(BaseLayer<float>& layer, const Arrivals& in, const FrameTiming& timing, const TimeStep& step,
                 const FrameFlow& out) {
    if (dynamic_cast<const BaseQueuedLayer<float>*>(&layer) != nullptr) {
        const std::vector<int64_t> holds = joinHolds(in, timing);
        layer.setHeldFrameLimits(holds);
        int64_t memory = 0;
        for (size_t i = 0; i < in.size(); ++i) memory = cappedSum(memory, cappedProduct(holds[i], in[i].shape.values()));
        return memory;
    }
    if (step.multiply <= 1) return 0;
    // Frames made at once wait to be handed on one call at a time.
    const int64_t held = cappedSum(step.multiply, kHeldFrameSlack);
    layer.setHeldFrameLimits({held});
    return cappedProduct(held, out.values());
}

std::vector<FrameFlow> shapesOf(const Arrivals& in) {
    std::vector<FrameFlow> shapes;
    for (const Arrival& arrival : in) shapes.push_back(arrival.shape);
    return shapes;
}

}  // namespace

void ModelCost::addFrames(const FrameCost& perFrame, double rate, int64_t burst) {
    work = cappedSum(work, cappedScale(perFrame.work, rate));
    pushWork = cappedSum(pushWork, cappedProduct(perFrame.work, burst));
    memory = cappedSum(memory, cappedProduct(perFrame.memory, burst));
}

GraphFlow followFrames(const std::vector<BaseLayer<float>*>& inFileOrder, const FrameFlow& input,
                       const FlushPaths& flushPaths, ModelCost& cost) {
    std::unordered_map<const BaseLayer<float>*, Arrivals> arrivals;
    GraphFlow out;
    for (size_t i = 0; i < inFileOrder.size(); ++i) {
        BaseLayer<float>& layer = *inFileOrder[i];
        if (i == 0) {
            out = {input, FrameTiming{}};
        } else {
            const Arrivals in = inInputOrder(layer, arrivals[&layer]);
            const FrameTiming timing = timingIn(in);
            const TimeStep step = layer.timeStep();
            out = {{}, timingOut(timing, step)};
            if (!timing.rate.none()) {
                FlowCost own;
                out.shape = layer.flow(shapesOf(in), own);
                cost.addFrames(own.perFrameIn, timing.rate.value(), timing.burst);
                cost.addFrames(own.perFrameOut, out.timing.rate.value(), out.timing.burst);
                cost.memory = cappedSum(cost.memory, cappedSum(own.state, setHolds(layer, in, timing, step, out.shape)));
                // A layer can answer each frame that reaches it with a flush down every path.
                const auto paths = flushPaths.find(&layer);
                cost.addFrames({paths == flushPaths.end() ? 1 : paths->second, 0}, timing.rate.value(), timing.burst);
            }
        }
        for (const BaseLayer<float>* consumer : layer.consumers) arrivals[consumer].push_back({&layer, out.shape, out.timing});
    }
    return out;
}

}  // namespace tarvo
