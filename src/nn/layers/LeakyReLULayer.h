/*
 * Declares the leaky rectifier layer: the constructor reads alpha from the model record, and
 * process fills output, using temp for the negative parts.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "nn/BaseLayer.h"

namespace tarvo {

// x for x >= 0, alpha * x below.
template <typename T>
class LeakyReLULayer : public BaseLayer<T> {
public:
    LeakyReLULayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    // With alpha at 0, the multiply-add adds zero, so only the positive part remains.
    float alpha = 0.0f;
    Tensor output;
    Tensor temp;
};

extern template class LeakyReLULayer<float>;

}  // namespace tarvo
