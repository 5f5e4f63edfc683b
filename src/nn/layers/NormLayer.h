#pragma once

#include <cstdint>
#include <vector>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo {

enum class NormMode : int32_t {
    Affine = 0,  // row × gain + bias
    Rms = 1,     // row divided by its root-mean-square value, then × gain + bias
};

// Scales every row (the channel values of one bin) by a per-channel gain and adds an optional per-channel
// bias, in the Rms mode after dividing the row by its own level.
template <typename T>
class NormLayer : public BaseLayer<T> {
public:
    NormLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    NormMode mode = NormMode::Affine;
    Tensor bias;  // empty when the record has none
    Tensor gain;
    Tensor output;

private:
    void processRow(const float* in, float* out, int32_t columns, bool hasBias) const;
};

extern template class NormLayer<float>;

}  // namespace tarvo
