#include "nn/GraphFlow.h"

#include <algorithm>
#include <utility>

#include "nn/BaseQueuedLayer.h"

namespace tarvo {

namespace {

using Arrivals = std::vector<std::pair<const BaseLayer<float>*, FrameFlow>>;

// A joining layer takes its inputs in the order its record names them; any other layer has one.
std::vector<FrameFlow> inInputOrder(const BaseLayer<float>& layer, const Arrivals& arrivals) {
    std::vector<FrameFlow> flows;
    const auto* joining = dynamic_cast<const BaseQueuedLayer<float>*>(&layer);
    if (joining == nullptr) {
        for (const auto& arrival : arrivals) flows.push_back(arrival.second);
        return flows;
    }
    for (const BaseLayer<float>* source : joining->inputs) {
        const auto found = std::find_if(arrivals.begin(), arrivals.end(),
                                        [&](const auto& arrival) { return arrival.first == source; });
        flows.push_back(found == arrivals.end() ? FrameFlow{} : found->second);
    }
    return flows;
}

int64_t framesArriving(const std::vector<FrameFlow>& flows) {
    int64_t frames = 0;
    for (const FrameFlow& flow : flows) frames = cappedSum(frames, flow.frames);
    return frames;
}

}  // namespace

FrameFlow followFrame(const std::vector<BaseLayer<float>*>& inFileOrder, const FrameFlow& input,
                      const FlushPaths& flushPaths, FlowCost& cost) {
    std::unordered_map<const BaseLayer<float>*, Arrivals> arrivals;
    FrameFlow out;
    for (size_t i = 0; i < inFileOrder.size(); ++i) {
        const BaseLayer<float>* layer = inFileOrder[i];
        if (i == 0) {
            out = input;
        } else {
            const std::vector<FrameFlow> in = inInputOrder(*layer, arrivals[layer]);
            out = layer->flow(in, cost);
            // A layer can answer each frame that reaches it with a flush down every path.
            const auto paths = flushPaths.find(layer);
            cost.addWork(cappedProduct(framesArriving(in), paths == flushPaths.end() ? 1 : paths->second));
        }
        for (const BaseLayer<float>* consumer : layer->consumers) arrivals[consumer].emplace_back(layer, out);
    }
    return out;
}

}  // namespace tarvo
