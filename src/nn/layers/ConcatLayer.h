#pragma once

#include <cstdint>
#include <vector>

#include "nn/BaseQueuedLayer.h"

namespace tarvo {

// Places one frame of each input side by side along the columns, in input order; the inputs share their
// row count and may differ in columns.
template <typename T>
class ConcatLayer : public BaseQueuedLayer<T> {
public:
    ConcatLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool combine(std::vector<Tensor>& inputs, const std::vector<BaseLayer<T>*>& sources) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    Tensor output;
};

extern template class ConcatLayer<float>;

}  // namespace tarvo
