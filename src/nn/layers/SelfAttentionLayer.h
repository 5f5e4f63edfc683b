#pragma once

#include <cstdint>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo {

// Mixes the channels of every frame [F][Ch] through a Ch x Ch matrix and adds a bias per bin and channel,
// optionally after replacing the frame by a weighted sum of its last H frames (per bin and channel). All
// linear. A positive delay holds back the first frames and emits the others one at a time; a delay of 0
// emits each input tensor whole; a negative delay silences the layer.
template <typename T>
class SelfAttentionLayer : public BaseLayer<T> {
public:
    SelfAttentionLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    TimeStep timeStep() const override;
    void reset() override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;
    // Adds the held-back frames, each standing for scale model frames.
    int latencyFrames(int scale) override;

    int32_t historyLength() const { return historyLength_; }

    Tensor mixWeights;      // [Ch][Ch]: row = input channel, column = output channel
    Tensor bias;            // [F][Ch]
    Tensor historyWeights;  // [H][Ch]; empty without history
    int32_t delay = 0;
    int64_t frameCounter = 0;
    Tensor ring;    // [H][F][Ch]: frame m in slot m mod H
    Tensor scores;  // [F][Ch]: the weighted history of the current frame
    Tensor output;

private:
    void checkRecord() const;
    void prepareHistory();
    void packMix();
    void computeFrame(const float* frame, float* out);
    void weighHistory(const float* frame);

    int32_t numBins_ = 0;
    int32_t numChannels_ = 0;
    int32_t historyLength_ = 0;
    Tensor packedMix_;  // mixWeights in the kernel's column panels
};

extern template class SelfAttentionLayer<float>;

}  // namespace tarvo
