#pragma once

#include <cstdint>
#include <vector>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo {

// Filters every bin and channel of its frames [F][Ch] with one scalar filter over time (kernelTime taps
// over the recent frames), then one centred scalar filter over frequency (kernelFreq taps over
// neighbouring bins). Channels never mix. Holds back the first (kernelTime + 1) / 2 - 1 frames, then
// emits one frame [1][F][Ch] per input frame.
template <typename T>
class SeparableChannelConvLayer : public BaseLayer<T> {
public:
    SeparableChannelConvLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;
    // Filters and hands on one frame at a time.
    TimeStep timeStep() const override {
        return {.skippedIn = heldBackFrames(), .handling = FrameHandling::oneByOne};
    }
    void reset() override;
    // The consumers' latency plus the frames held back at the start, each standing for scale model frames.
    int latencyFrames(int scale) override;

    int32_t kernelTime() const { return timeWeights.shape[0]; }
    int32_t kernelFreq() const { return freqWeights.shape[0]; }
    // Values of the ring for frames of `frameValues` values; refuses those past the layer bounds.
    int64_t checkRingFor(int64_t frameValues) const;
    int32_t heldBackFrames() const { return (kernelTime() + 1) / 2 - 1; }

    Tensor timeWeights;  // [kernelTime]
    Tensor freqWeights;  // [kernelFreq]
    // 64 bits so that a stream longer than 2^31 frames keeps its ring slots and keeps emitting.
    int64_t frameCounter = 0;
    Tensor ring;    // [kernelTime][F][Ch]: frame m in slot m mod kernelTime
    Tensor temp;    // [1][F][Ch]: the time-filtered frame
    Tensor output;  // [1][F][Ch]

private:
    void prepareFor(int32_t rows, int32_t columns);
    bool shapeFixed = false;  // once a frame came: later frames must have its shape
    void filterTime(const float* frame, int32_t frameSize);
    void filterFrequency(int32_t numBins, int32_t numChannels);

    std::vector<const float*> tapFrames;  // ring slot of each time tap
};

extern template class SeparableChannelConvLayer<float>;

}  // namespace tarvo
