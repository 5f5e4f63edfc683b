#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "core/SpareNodes.h"
#include "core/Tensor.h"
#include "nn/BaseLayer.h"
#include "nn/layers/FrequencyTaps.h"

namespace tarvo {

// Upsampling counterpart of ConvLayer: each input frame [bins][inChannels] is scattered through the kernel
// into accumulating output frames of bins * freqStride bins and completes timeStride of them. Completed
// frames are held and passed on one at a time, up to the first that produces a result downstream; the
// rest wait for the next input frame or flush.
template <typename T>
class TransposedConvLayer : public BaseLayer<T> {
public:
    TransposedConvLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    void reset() override;
    int latencyFrames(int scale) override;
    void flush() override;
    bool actsOnFlush() const override { return true; }
    bool computeFrames(const Tensor& frame);
    bool drainPending();

    int32_t timeStride = 1;
    int32_t freqStride = 1;
    int32_t delay = 0;
    int32_t outChannels = 0;
    int64_t frameCounter = 0;  // next output frame to complete
    Tensor weights;            // [kernelTime][kernelFreq][kernelOutChannels][inChannels]
    Tensor bias;               // outChannels values, or empty
    // Accumulators of output frames, frame m in slot m mod ringLength. Each slot is channel-major and splits
    // the output bins by phase modulo freqStride ([channel][phase][input bin]), so one frequency tap over
    // every input bin lands on one contiguous run.
    Tensor ring;
    Tensor frame;    // the input frame being scattered, channel-major ([inChannels][bins]) in depthwise mode
    Tensor staging;  // [1][bins * freqStride][outChannels]: the finished frame being queued
    std::list<Tensor> pending;  // finished frames not yet passed on, oldest first
    int32_t kernelTime = 0;
    int32_t kernelFreq = 0;
    int32_t kernelOutChannels = 0;
    int32_t inChannels = 0;

private:
    void buildForFirstFrame(int32_t bins);
    void scatter(const float* x, int64_t c);
    void queueFrame(const float* slot);

    bool depthwise = false;
    int32_t ringLength = 0;
    int32_t frameBins = 0;   // bins of every input frame, fixed by the first one
    int32_t outBins = 0;     // frameBins * freqStride
    int32_t slotSize = 0;
    std::vector<TapRun> taps;  // one per frequency tap, input bins over output bins
    SpareNodes<Tensor> spareNodes_;
};

extern template class TransposedConvLayer<float>;

}  // namespace tarvo
