/*
 * Declares the element-wise logistic layer, which keeps two tensors of the input's shape: output
 * for the result, and temp for the exponentials it divides.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "nn/BaseLayer.h"

namespace tarvo {

// Logistic function of every element, its argument clamped to [-10, 10] first.
template <typename T>
class SigmoidLayer : public BaseLayer<T> {
public:
    SigmoidLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    Tensor output;
    // Holds exp of the clamped input between the steps of process.
    Tensor temp;
};

extern template class SigmoidLayer<float>;

}  // namespace tarvo
