#pragma once

#include <cstdint>
#include <vector>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"
#include "nn/layers/FrequencyTaps.h"

namespace tarvo {

// Causal 2-D convolution over time and frequency. Frames [bins][channels] go into a ring; every frame on
// the time grid (stride, delay) yields one frame [1][bins / freqStride][outChannels], every other frame
// flushes the consumers. A kernel of one input channel on a multichannel frame works depthwise.
template <typename T>
class ConvLayer : public BaseLayer<T> {
public:
    ConvLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    void reset() override;
    int latencyFrames(int scale) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    TimeStep timeStep() const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;
    // Frames before the first one on the time grid, and the frames between it and the next, flush.
    FlushSending flushSending() const override {
        return {.share = 1.0 - 1.0 / timeStride, .firstFrames = firstEmittedFrame()};
    }
    // Emits the output for the frame just stored, or flushes the consumers when it is off the grid.
    bool computeFrame(int inChannels);

    int32_t timeStride = 1;
    int32_t freqStride = 1;
    int32_t dilation = 1;
    int32_t reserved = 0;
    int32_t delay = 0;
    int64_t frameCounter = 0;
    Tensor weights;  // [kernelTime][kernelFreq][kernelInChannels][outChannels]
    Tensor bias;     // outChannels values, or empty
    // The last ringLength frames, slot = frame index mod ringLength. Normal mode: each slot is channel-major
    // and splits the bins by their phase modulo freqStride ([channel][phase][bin / freqStride]), so that the
    // kernel reads one tap over a run of output bins as consecutive values. Depthwise: [bin][outChannels],
    // each input value repeated.
    Tensor ring;
    Tensor output;  // [1][bins / freqStride][outChannels], reused for every output
    int32_t kernelTime = 0;
    int32_t kernelFreq = 0;
    int32_t kernelInChannels = 0;
    int32_t outChannels = 0;
    int32_t ringLength = 0;

private:
    // How frames of `bins` x `channels` are laid out; throws std::length_error when their state would pass
    // the layer bounds. Loading counts from it what the first frame allocates by it.
    struct FramePlan {
        bool depthwise = false;
        int32_t repeat = 1;
        int32_t planeLength = 0;
        int32_t slotSize = 0;
        int32_t outBins = 0;
    };
    FramePlan planFor(int32_t bins, int32_t channels) const;
    // Whether frames of that many channels fit the kernel (one input channel works depthwise).
    bool acceptsChannels(int32_t channels) const;
    void packWeights(bool forDepthwise);
    int64_t packedWeightFloats(bool forDepthwise) const;
    int64_t firstEmittedFrame() const;
    void checkFrame(int32_t bins, int32_t channels) const;
    void buildFor(int32_t bins, int32_t channels);
    void storeFrame(const float* frame, float* slot) const;

    bool depthwise = false;
    bool shapeFixed = false;    // once a frame came: later frames must have its shape
    bool packedDepthwise = false;
    int32_t frameBins = 0;      // bins of every frame, fixed by the first one
    int32_t frameChannels = 0;  // channels of every frame, fixed by the first one
    int32_t repeat = 1;         // output channels per input channel in depthwise mode
    int32_t planeLength = 0;    // ceil(bins / freqStride)
    int32_t slotSize = 0;
    int32_t outBins = 0;
    // In the kernel's order for the way frames work (a kernel of one input channel works depthwise on frames
    // of several channels): packed at load for the frames that reach the layer.
    Tensor packedWeights;
    Tensor paddedBias;              // whole channel blocks, or empty
    std::vector<const float*> tapFrames;  // ring slot of each time tap, oldest first
};

extern template class ConvLayer<float>;

}  // namespace tarvo
