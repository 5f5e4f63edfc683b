#pragma once

#include <list>
#include <vector>

#include "core/SpareNodes.h"
#include "nn/BaseLayer.h"

namespace tarvo {

// Base of the layers with several inputs: frames are queued per input and combined once every input has
// one waiting, so branches that deliver at different moments still pair their k-th frames.
template <typename T>
class BaseQueuedLayer : public BaseLayer<T> {
public:
    struct InputQueue {
        std::list<Tensor> pending;  // single frames [1, rows, columns], oldest first, each with its own block
        const BaseLayer<T>* source = nullptr;
    };

    // Reads an int16 count and that many input names; a layer may not name the same input twice.
    BaseQueuedLayer(LayerMap& layers, const InputStreamPtr& stream);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    void reset() override;
    bool drainQueues();

    // One frame per input, in input order.
    virtual bool combine(std::vector<Tensor>& inputs, const std::vector<BaseLayer<T>*>& sources) = 0;

    std::vector<BaseLayer<T>*> inputs;
    std::list<InputQueue> queues;
    Tensor frame;

protected:
    // The flow of combined frames [rows][columns], one per frame that every input has delivered, with
    // what queueing costs: a copy of every frame in, and the frames an input may carry from push to push.
    FrameFlow joinedFlow(const std::vector<FrameFlow>& inputs, FlowCost& cost, int32_t rows, int32_t columns) const;

private:
    // Frames still waiting from earlier pushes in the fullest queue. Within one push an input may be
    // ahead by everything that push brings; only what is carried from push to push is bounded.
    size_t framesCarriedOver() const;

    SpareNodes<Tensor> spareNodes_;
    std::vector<Tensor> combined_;  // the frames of one combination, kept to reuse their storage
    uint64_t push_ = 0;           // pushesOnThisThread() when this push's first frame came in
    size_t carriedAtPushStart_ = 0;
    size_t combinedThisPush_ = 0;
};

extern template class BaseQueuedLayer<float>;

}  // namespace tarvo
