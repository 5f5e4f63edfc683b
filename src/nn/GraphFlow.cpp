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

const FrameTiming kNoFrames{.rate = {0, 1}, .burst = 0, .together = 0};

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

// A joining layer combines the k-th frames of its inputs once the last of them is in, so no sooner than the
// latest input's earliest.
FrameTiming timingIn(const Arrivals& in) {
    if (in.empty()) return kNoFrames;
    FrameTiming joined = in.front().timing;
    double earliest = joined.lead - joined.early;
    for (const Arrival& arrival : in) {
        if (!(arrival.timing.rate == joined.rate))
            throw std::length_error("branches that join run at different frame rates");
        joined.lead = std::max(joined.lead, arrival.timing.lead);
        earliest = std::max(earliest, arrival.timing.lead - arrival.timing.early);
        joined.burst = std::max(joined.burst, arrival.timing.burst);
        joined.together = std::max(joined.together, arrival.timing.together);
    }
    joined.early = joined.lead - earliest;
    return joined;
}

// `combined` of the frames in of one push are handed on (all of them, but where a joining layer waits for
// its slowest input).
FrameTiming timingOut(const FrameTiming& in, const TimeStep& step, int64_t combined) {
    if (in.rate.none() || step.silent) return kNoFrames;
    FrameTiming out;
    if (!in.rate.scaled(step.multiply, step.divide, kMaxRateTerm, out.rate))
        throw std::length_error("frame rate out of range");
    const double rateIn = in.rate.value(), rateOut = out.rate.value();
    out.lead = in.lead + static_cast<double>(step.skippedIn) / rateIn + static_cast<double>(step.droppedOut) / rateOut;
    out.early = in.early + static_cast<double>(step.multiply - 1) / rateOut;
    out.burst = cappedProduct((combined + step.divide - 1) / step.divide, step.multiply);
    out.together = step.handling == FrameHandling::whole ? std::min(in.together, out.burst) : 1;
    return out;
}

// Frames in whose memory (per frame in) a layer holds at once: a queue may hold the whole push, a layer that
// passes a tensor on whole holds its frames, and one that hands frames on one at a time holds one. What the
// queues of a joining layer hold is counted per input, with what they carry from push to push.
int64_t framesAliveIn(const FrameTiming& in, const TimeStep& step) {
    switch (step.handling) {
    case FrameHandling::whole:
        return in.together;
    case FrameHandling::oneByOne:
        return 1;
    case FrameHandling::queued:
        return in.burst;
    case FrameHandling::joined:
        break;
    }
    return 0;
}

// What each input of a joining layer holds from push to push: the frames that come while the latest
// branch catches up, the frames its own branch makes early, the one being combined, and the slack. An input
// whose frames come in the same push as the others' holds none. Within a push it holds those and the frames
// its own branch brings in it.
int64_t joinHold(const Arrival& arrival, const FrameTiming& joined) {
    const double waits = joined.lead - arrival.timing.lead + arrival.timing.early;
    if (waits <= 1e-9) return 0;
    return cappedSum(wholeFrames(waits * joined.rate.value()), 1 + kHeldFrameSlack);
}

// A joining layer combines in one push no more frames than any input brings in it with those it carries
// from earlier pushes; a layer of one input, every frame that comes.
int64_t combinedInOnePush(const Arrivals& in, const FrameTiming& joined) {
    int64_t frames = joined.burst;
    for (const Arrival& arrival : in)
        frames = std::min(frames, cappedSum(arrival.timing.burst, joinHold(arrival, joined)));
    return frames;
}

// A transposed convolution whose frames outrun the model's results, for the queue it may grow.
struct GrowingQueue {
    size_t hold = 0;  // its entry in GraphFlow::holds
    FrameFlow frame;
    double rate = 0.0;
};

// Tells what the layer may hold and returns the floats that takes.
int64_t addHolds(BaseLayer<float>& layer, const Arrivals& in, const FrameTiming& timing, const TimeStep& step,
                 const Arrival& out, std::vector<HeldFrameLimits>& holds, std::vector<GrowingQueue>& growing) {
    if (dynamic_cast<const BaseQueuedLayer<float>*>(&layer) != nullptr) {
        HeldFrameLimits limits{&layer, {}};
        int64_t memory = 0;
        for (const Arrival& arrival : in) {
            const int64_t hold = joinHold(arrival, timing);
            memory = cappedSum(memory, heldFloats(cappedSum(hold, arrival.timing.burst), arrival.shape));
            // The slack alone guards the inputs that never wait, in case their frames come a push apart.
            limits.limits.push_back(std::max(hold, kHeldFrameSlack));
        }
        holds.push_back(std::move(limits));
        return memory;
    }
    if (step.multiply <= 1) return 0;
    // The frames one push brings in make `multiply` frames each, handed on one at a time.
    const int64_t held = cappedSum(cappedProduct(timing.burst, step.multiply), kHeldFrameSlack);
    growing.push_back({holds.size(), out.shape, out.timing.rate.value()});
    holds.push_back({&layer, {held}});
    return heldFloats(held, out.shape);
}

// Results that come faster than one per model frame leave the upsamplers that make them holding more every
// push: each may grow its queue to kMaxGrowingQueueFrames, or its share of the memory left, if that is less.
void growQueues(const std::vector<GrowingQueue>& growing, GraphFlow& flow, ModelCost& cost) {
    if (flow.timing.rate.value() <= 1.0 || growing.empty()) return;
    int64_t count = 0;
    for (const GrowingQueue& queue : growing) count += queue.rate > 1.0 ? 1 : 0;
    if (count == 0) return;
    const int64_t share = std::max<int64_t>(kMaxFrameMemory - cost.memory, 0) / count;
    for (const GrowingQueue& queue : growing) {
        if (queue.rate <= 1.0) continue;
        int64_t& limit = flow.holds[queue.hold].limits.front();
        const int64_t frames = std::min(kMaxGrowingQueueFrames, share / heldFloats(1, queue.frame));
        if (frames <= limit) continue;
        cost.memory = cappedSum(cost.memory, heldFloats(frames - limit, queue.frame));
        limit = frames;
    }
}

// A layer that acts on flushes tells the layers of its reachedFrom list whenever its queue turns empty or
// not, at most twice per frame it takes; the list takes a pointer (two floats) an entry.
void addHolderCounts(const BaseLayer<float>& layer, const FrameTiming& timing, ModelCost& cost) {
    const auto entries = static_cast<int64_t>(layer.reachedFrom.size());
    if (!layer.actsOnFlush() || entries == 0) return;
    cost.memory = cappedSum(cost.memory, cappedProduct(entries, 2));
    if (!timing.rate.none())
        cost.addFrames({cappedProduct(entries, kMemoryReadCost, 2), 0}, timing.rate.value(), timing.burst);
}

// A layer that sends flushes, and when the frames it takes come.
struct FlushSender {
    const BaseLayer<float>* layer = nullptr;
    FrameTiming timing;
};

// Frames each layer's flush can find held below it: what every layer acting on flushes below may hold
// after a drain, and the frames of the one it takes meanwhile.
std::unordered_map<const BaseLayer<float>*, int64_t> heldBelow(const std::vector<HeldFrameLimits>& holds) {
    std::unordered_map<const BaseLayer<float>*, int64_t> held;
    for (const HeldFrameLimits& hold : holds) {
        if (!hold.layer->actsOnFlush() || hold.limits.empty()) continue;
        const int64_t frames = cappedSum(hold.limits.front(), hold.layer->timeStep().multiply);
        for (const BaseLayer<float>* above : hold.layer->reachedFrom) held[above] = cappedSum(held[above], frames);
    }
    return held;
}

// A flush passes a layer only on its way to one that holds frames, which then releases at least one: a
// flush visits no more layers than the frames held below times the longest path to them, nor more than
// walking every path would.
void addFlushes(const std::vector<FlushSender>& senders, const std::vector<HeldFrameLimits>& holds,
                const FlushVisits& flushVisits, ModelCost& cost) {
    if (senders.empty()) return;
    const auto held = heldBelow(holds);
    for (const FlushSender& sender : senders) {
        const FlushPaths& paths = flushVisits.at(sender.layer);
        const auto frames = held.find(sender.layer);
        const int64_t bound = frames == held.end() ? 0 : cappedProduct(frames->second, paths.longest);
        const int64_t visits = std::min(paths.visits, bound);
        if (visits == 0) continue;
        const FlushSending sending = sender.layer->flushSending();
        const FrameTiming& timing = sender.timing;
        const int64_t inOnePush = sending.share > 0.0 ? timing.burst : std::min(timing.burst, sending.firstFrames);
        cost.addFrames({cappedProduct(visits, kFlushVisitCost), 0}, timing.rate.value() * sending.share,
                       inOnePush);
    }
}

std::vector<FrameFlow> shapesOf(const Arrivals& in) {
    std::vector<FrameFlow> shapes;
    for (const Arrival& arrival : in) shapes.push_back(arrival.shape);
    return shapes;
}

}  // namespace

void ModelCost::addFrames(const FrameCost& perFrame, double rate, int64_t burst, int64_t alive) {
    work = cappedSum(work, cappedScale(perFrame.work, rate));
    pushWork = cappedSum(pushWork, cappedProduct(perFrame.work, burst));
    memory = cappedSum(memory, cappedProduct(perFrame.memory, std::min(alive, burst)));
}

GraphFlow followFrames(const std::vector<BaseLayer<float>*>& inFileOrder, const FrameFlow& input, int64_t burst,
                       const FlushVisits& flushVisits, ModelCost& cost) {
    std::unordered_map<const BaseLayer<float>*, Arrivals> arrivals;
    std::vector<GrowingQueue> growing;
    std::vector<HeldFrameLimits> holds;
    std::vector<FlushSender> senders;
    std::vector<LayerFrames> reached;
    Arrival out;
    for (size_t i = 0; i < inFileOrder.size(); ++i) {
        BaseLayer<float>& layer = *inFileOrder[i];
        if (i == 0) {
            out.shape = input;
            out.timing = FrameTiming{};
            out.timing.burst = burst;
            out.timing.together = burst;  // a push is one tensor of its frames
        } else {
            const Arrivals in = inInputOrder(layer, arrivals[&layer]);
            const FrameTiming timing = timingIn(in);
            const TimeStep step = layer.timeStep();
            out.shape = {};
            out.timing = timingOut(timing, step, combinedInOnePush(in, timing));
            if (!timing.rate.none()) {
                FlowCost own;
                std::vector<FrameFlow> shapes = shapesOf(in);
                out.shape = layer.flow(shapes, own);
                if (out.shape.passes()) reached.push_back({&layer, std::move(shapes), timing});
                cost.addFrames(own.perFrameIn, timing.rate.value(), timing.burst, framesAliveIn(timing, step));
                cost.addFrames(own.perFrameOut, out.timing.rate.value(), out.timing.burst, out.timing.together);
                const int64_t held = addHolds(layer, in, timing, step, out, holds, growing);
                cost.memory = cappedSum(cost.memory, cappedSum(own.state, held));
                cost.weights = cappedSum(cost.weights, own.weights);
                if (layer.flushSending().any() && flushVisits.count(&layer) != 0) senders.push_back({&layer, timing});
            }
            addHolderCounts(layer, timing, cost);
        }
        out.source = &layer;
        for (const BaseLayer<float>* consumer : layer.consumers) arrivals[consumer].push_back(out);
    }
    GraphFlow flow{out.shape, out.timing, std::move(holds), std::move(reached)};
    growQueues(growing, flow, cost);
    addFlushes(senders, flow.holds, flushVisits, cost);
    return flow;
}

}  // namespace tarvo
