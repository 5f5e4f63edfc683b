/*
 * Declares the element-wise softplus layer, which builds its result in place in one output tensor
 * and falls back to the input wherever that result overflows to +inf.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "nn/BaseLayer.h"

namespace tarvo {

// ln(exp(x) + 1) of every element.
template <typename T>
class SoftplusLayer : public BaseLayer<T> {
public:
    SoftplusLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    // Holds exp, then exp + 1, then its log.
    Tensor output;
};

extern template class SoftplusLayer<float>;

}  // namespace tarvo
