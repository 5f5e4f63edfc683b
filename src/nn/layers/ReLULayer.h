/*
 * Declares the element-wise ReLU layer, which computes each input into one output tensor and emits
 * it whole.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "nn/BaseLayer.h"

namespace tarvo {

// max(x, 0) of every element.
template <typename T>
class ReLULayer : public BaseLayer<T> {
public:
    ReLULayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    // Reused by every call and reshaped to each input.
    Tensor output;
};

extern template class ReLULayer<float>;

}  // namespace tarvo
