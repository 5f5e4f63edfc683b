#pragma once

#include <list>
#include <unordered_map>
#include <vector>

#include "core/SpareNodes.h"
#include "nn/BaseLayer.h"
#include "nn/ModelLimits.h"

namespace tarvo {

// Base of the layers with several inputs: frames are queued per input and combined once every input has
// one waiting, so branches that deliver at different moments still pair their k-th frames.
template <typename T>
class BaseQueuedLayer : public BaseLayer<T> {
public:
    struct InputQueue {
        std::list<Tensor> pending;  // single frames [1, rows, columns], oldest first, each with its own block
        const BaseLayer<T>* source = nullptr;
        // Frames this input may carry from push to push; the graph's timing sets it at load.
        size_t heldLimit = kHeldFrameSlack + 1;
        size_t atPushStart = 0;  // frames waiting when the current push began
    };

    // Reads an int16 count and that many input names; a layer may not name the same input twice.
    BaseQueuedLayer(LayerMap& layers, const InputStreamPtr& stream);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    void reset() override;
    void setHeldFrameLimits(const std::vector<int64_t>& limits) override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;
    TimeStep timeStep() const override { return {.handling = FrameHandling::joined}; }
    bool drainQueues();

    // One frame per input, in input order.
    virtual bool combine(std::vector<Tensor>& inputs, const std::vector<BaseLayer<T>*>& sources) = 0;

    std::vector<BaseLayer<T>*> inputs;
    std::list<InputQueue> queues;
    Tensor frame;

protected:
    // Combined frames [rows][columns], with what queueing costs: a copy of every frame in, one frame from
    // each input per combination, and `outPasses` passes over each combined frame. What the queues hold
    // between pushes the graph's timing counts.
    FrameFlow joinedFlow(const std::vector<FrameFlow>& inputs, FlowCost& cost, int32_t rows, int32_t columns,
                         int64_t outPasses) const;
    // Work of first writing a block of `floats` floats made for a frame, `held` such blocks being held at
    // once: nothing while the block caches recycle them, the pages faulting in as they come fresh from the
    // system.
    static int64_t freshBlockCost(int64_t floats, int64_t held);

private:
    // Within one push an input may be ahead by everything that push brings; only the frames carried from
    // push to push are bounded, each queue by its own limit.
    void requireHeldWithinLimits() const;

    SpareNodes<Tensor> spareNodes_;
    std::unordered_map<const BaseLayer<T>*, InputQueue*> queueOf_;  // into queues, whose nodes stay put
    std::vector<Tensor> combined_;  // the frames of one combination, kept to reuse their storage
    uint64_t push_ = 0;           // pushesOnThisThread() when this push's first frame came in
    size_t combinedThisPush_ = 0;
    size_t emptyQueues_ = 0;      // queues with no frame waiting
};

extern template class BaseQueuedLayer<float>;

}  // namespace tarvo
