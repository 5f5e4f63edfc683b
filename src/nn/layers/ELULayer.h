#pragma once

#include <cstdint>
#include <vector>

#include "nn/BaseLayer.h"

namespace tarvo {

// Exponential-linear unit with unit scale: x for x > 0, exp(x) - 1 below.
template <typename T>
class ELULayer : public BaseLayer<T> {
public:
    ELULayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    Tensor output;
    Tensor temp;
};

extern template class ELULayer<float>;

}  // namespace tarvo
