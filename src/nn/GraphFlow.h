#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "nn/BaseLayer.h"
#include "nn/FrameFlow.h"

namespace tarvo {

// For each layer, the number of paths a flush it sends can take to layers that act on it.
using FlushPaths = std::unordered_map<const BaseLayer<float>*, int64_t>;

// What a model's frames cost, worked out at load: work per model frame on average (each layer at its own
// frame rate) and in the busiest push (every strided layer firing at once), and the floats held at once.
struct ModelCost {
    int64_t work = 0;
    int64_t pushWork = 0;
    int64_t memory = 0;

    // Frames that cost `perFrame` each, coming at `rate` per model frame and `burst` at most in one push.
    void addFrames(const FrameCost& perFrame, double rate, int64_t burst);
};

struct GraphFlow {
    FrameFlow shape;     // of the frames that reach the last layer
    FrameTiming timing;  // and when they come
};

// Follows the frames of a stream of model frames of shape `input` through the graph: `inFileOrder` holds
// every layer, each after the layers it reads from (the input layer first, the output layer last).
//
// Frame rates, delays and bursts are worked out once, layer by layer, from each layer's time step. Branches
// that join must run at one frame rate, or the faster one would queue without end; where they do, each input
// holds what the delay spread and the bursts of the branches make it hold, and the layer is told so
// (setHeldFrameLimits), as is a layer that makes several frames at once. Every layer's cost is added to
// `cost` at its own rate, with the flushes its frames can send and the frames it holds.
//
// Throws std::length_error for branches that join at different frame rates, and for rates past
// kMaxRateTerm.
GraphFlow followFrames(const std::vector<BaseLayer<float>*>& inFileOrder, const FrameFlow& input,
                       const FlushPaths& flushPaths, ModelCost& cost);

}  // namespace tarvo
