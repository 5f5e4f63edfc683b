#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "nn/BaseLayer.h"
#include "nn/FrameFlow.h"

namespace tarvo {

// For each layer whose flushes can reach a layer that acts on them: the layers a flush it hands on would
// pass through walking every path to such layers, one visit per layer and path, the layers on the longest
// of those paths, the consumers it looks at for each flush, and the most any layer below it on those paths
// looks at.
struct FlushPaths {
    int64_t visits = 0;
    int64_t longest = 0;
    int64_t listed = 0;
    int64_t widest = 0;
};
using FlushVisits = std::unordered_map<const BaseLayer<float>*, FlushPaths>;

// What a model's frames cost, worked out at load: work per model frame on average (each layer at its own
// frame rate) and in the busiest push (every strided layer firing at once), and the floats held at once.
struct ModelCost {
    int64_t work = 0;
    int64_t pushWork = 0;
    int64_t memory = 0;
    int64_t weights = 0;  // as the file stores them, converted to floats: the file's size bounds them
    // Floats a model frame reads: what the layers it reaches keep and read, and the frames they pass on. It
    // sets how far each read of weights and state is from the core (readLevelCost).
    int64_t workingSet = 0;

    // Frames that cost `perFrame` each, coming at `rate` per model frame and `burst` at most in one push, of
    // which `alive` hold their memory at once (the rest are handed on first and their blocks reused). Their
    // reads are left to followFrames, which prices them once it knows the whole frame's.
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

// The graph as the analysis walks it, worked out once when a model is read so that each frame shape pushed
// costs a walk over the layers and links alone: each layer's place, where the frames of each link land among
// its consumer's inputs (a joining layer takes them in the order its record names them), and for each layer
// that sends flushes to a layer that acts on them, those paths and the layers below it that hold frames.
class FlowGraph {
public:
    static constexpr size_t kNoSlot = SIZE_MAX;

    FlowGraph() = default;
    // `inFileOrder` holds every layer, each after the layers it reads from (the input layer first, the
    // output layer last); links to layers outside it are left out.
    FlowGraph(const std::vector<BaseLayer<float>*>& inFileOrder, const FlushVisits& flushVisits);

    size_t size() const { return layers_.size(); }
    BaseLayer<float>& layer(size_t i) const { return *layers_[i]; }
    bool joins(size_t i) const { return joins_[i] != 0; }
    // The slots of the layer's inputs among all the graph's are [firstInput, endInput).
    size_t firstInput(size_t i) const { return firstInput_[i]; }
    size_t endInput(size_t i) const { return firstInput_[i + 1]; }
    size_t inputSlots() const { return slotSources_.size(); }
    const BaseLayer<float>* slotSource(size_t slot) const { return slotSources_[slot]; }
    // Where the layer's frames go, a slot for each of its consumers in order (kNoSlot for a link not walked).
    std::span<const size_t> outputSlots(size_t i) const {
        return {outputSlots_.data() + firstOutput_[i], firstOutput_[i + 1] - firstOutput_[i]};
    }
    // Whether the layer sends flushes that reach a layer acting on them, and along which paths.
    bool sendsFlushes(size_t i) const { return sends_[i] != 0; }
    const FlushPaths& flushPaths(size_t i) const { return flushPaths_[i]; }
    // For such a layer, the places of the layers acting on flushes whose frames come through it.
    std::span<const size_t> holdersBelow(size_t i) const {
        return {holders_.data() + firstHolder_[i], firstHolder_[i + 1] - firstHolder_[i]};
    }

private:
    using LayerIndex = std::unordered_map<const BaseLayer<float>*, size_t>;
    void placeLinks(const LayerIndex& index);
    void placeHolders(const LayerIndex& index);

    std::vector<BaseLayer<float>*> layers_;
    std::vector<char> joins_;
    std::vector<size_t> firstInput_;
    std::vector<const BaseLayer<float>*> slotSources_;
    std::vector<size_t> firstOutput_;
    std::vector<size_t> outputSlots_;
    std::vector<FlushPaths> flushPaths_;
    std::vector<char> sends_;
    std::vector<size_t> firstHolder_;
    std::vector<size_t> holders_;
};

// Follows pushes of `burst` frames of shape `input` through the graph.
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
GraphFlow followFrames(const FlowGraph& graph, const FrameFlow& input, int64_t burst, ModelCost& cost);
// The same for a graph walked once.
GraphFlow followFrames(const std::vector<BaseLayer<float>*>& inFileOrder, const FrameFlow& input, int64_t burst,
                       const FlushVisits& flushVisits, ModelCost& cost);

}  // namespace tarvo
