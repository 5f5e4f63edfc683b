#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "nn/BaseLayer.h"
#include "nn/FrameFlow.h"

namespace tarvo {

// For each layer whose flushes can reach a layer that acts on them: the layers a flush it hands on would
// pass through walking every path to such layers, one visit per layer and path, and the layers on the
// longest of those paths.
struct FlushPaths {
    int64_t visits = 0;
    int64_t longest = 0;
};
using FlushVisits = std::unordered_map<const BaseLayer<float>*, FlushPaths>;

// What a model's frames cost, worked out at load: work per model frame on average (each layer at its own
// frame rate) and in the busiest push (every strided layer firing at once), and the floats held at once.
struct ModelCost {
    int64_t work = 0;
    int64_t pushWork = 0;
    int64_t memory = 0;
    int64_t weights = 0;  // as the file stores them, converted to floats: the file's size bounds them

    // Frames that cost `perFrame` each, coming at `rate` per model frame and `burst` at most in one push, of
    // which `alive` hold their memory at once (the rest are handed on first and their blocks reused).
    void addFrames(const FrameCost& perFrame, double rate, int64_t burst, int64_t alive);
    // The same with every frame of the burst alive at once.
    void addFrames(const FrameCost& perFrame, double rate, int64_t burst) { addFrames(perFrame, rate, burst, burst); }
};

// Frames a layer may hold from push to push, per input (a joining layer) or in its queue.
struct HeldFrameLimits {
    BaseLayer<float>* layer = nullptr;
    std::vector<int64_t> limits;
};

// The frames that reach a layer, for BaseLayer::prepare: their shape from each input and when they come.
struct LayerFrames {
    BaseLayer<float>* layer = nullptr;
    std::vector<FrameFlow> inputs;
    FrameTiming timing;
};

struct GraphFlow {
    FrameFlow shape;     // of the frames that reach the last layer
    FrameTiming timing;  // and when they come
    std::vector<HeldFrameLimits> holds;  // for setHeldFrameLimits, once the cost is accepted
    std::vector<LayerFrames> reached;    // every layer that takes the frames, for prepare, in file order
};

// Follows pushes of `burst` frames of shape `input` through the graph: `inFileOrder` holds every layer,
// each after the layers it reads from (the input layer first, the output layer last).
//
// Frame rates, delays and bursts are worked out once, layer by layer, from each layer's time step. Branches
// that join must run at one frame rate, or the faster one would queue without end; where they do, each input
// holds what the delay spread and the bursts of the branches make it hold, as does a layer that makes several
// frames at once. Every layer's cost is added to `cost` at its own rate, with the flushes it sends and the
// frames it holds. A flush goes only where a layer that acts on it holds frames, so its visits are bounded
// both by its paths and by the frames the layers below can hold times the longest path to them.
//
// Throws std::length_error for branches that join at different frame rates, for rates past kMaxRateTerm,
// and for a layer whose state for the frames that reach it would pass the layer bounds. A layer that would
// refuse their shape hands nothing on (the tensor road may push frames of another shape than the header's).
GraphFlow followFrames(const std::vector<BaseLayer<float>*>& inFileOrder, const FrameFlow& input, int64_t burst,
                       const FlushVisits& flushVisits, ModelCost& cost);

}  // namespace tarvo
