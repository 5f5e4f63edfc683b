/*
 * Declares the hard-sigmoid layer, which has no parameters of its own; process writes the result
 * into output by way of temp, and prepare is handed both tensors.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "nn/BaseLayer.h"

namespace tarvo {

// Piecewise-linear sigmoid: clamp(x / 6 + 0.5, 0, 1).
template <typename T>
class HardSigmoidLayer : public BaseLayer<T> {
public:
    HardSigmoidLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    Tensor output;
    // Holds input × slope + 0.5 before the clamp writes the result back into output.
    Tensor temp;
};

extern template class HardSigmoidLayer<float>;

}  // namespace tarvo
