#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "core/SpareNodes.h"
#include "core/Tensor.h"
#include "nn/BaseLayer.h"
#include "nn/layers/FrequencyTaps.h"

namespace tarvo {

// Upsampling counterpart of ConvLayer: each input frame [bins][inChannels] reaches, through the kernel, the
// next kernelTime output frames of bins * freqStride bins, and completes timeStride of them. Completed
// frames are held and passed on one at a time, up to the first that produces a result downstream; the
// rest wait for the next input frame or flush.
//
// Rather than keep accumulating output frames, the layer keeps the input frames that still reach an
// unfinished output frame and computes each output frame once, when it completes: its values take the same
// terms in the same order (input frame, input bin, input channel), so the sums are the same, and no partial
// sum goes through memory.
template <typename T>
class TransposedConvLayer : public BaseLayer<T> {
public:
    TransposedConvLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    void reset() override;
    int latencyFrames(int scale) override;
    void flush() override;
    // With a time stride of 1 every frame is handed on as it comes, so nothing waits for a flush.
    bool actsOnFlush() const override { return timeStride >= 2; }
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    TimeStep timeStep() const override;
    // The first entry: completed frames the queue may hold after a drain.
    void setHeldFrameLimits(const std::vector<int64_t>& limits) override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;
    // One input frame [1][bins][inChannels]: stores it, queues the output frames it completes, drains.
    bool computeFrames(const Tensor& frame);
    bool drainPending();

    int32_t timeStride = 1;
    int32_t freqStride = 1;
    int32_t delay = 0;
    int32_t outChannels = 0;
    int64_t frameCounter = 0;  // next output frame to complete
    Tensor weights;            // [kernelTime][kernelFreq][kernelOutChannels][inChannels]
    Tensor bias;               // outChannels values, or empty
    // Input frames that still reach an unfinished output frame: input frame t in slot t mod historyLength,
    // laid out as the kernel reads it (channel-major in normal mode, [bin][channel] depthwise).
    Tensor history;
    Tensor staging;  // [1][bins * freqStride][outChannels]: the finished frame being queued
    std::list<Tensor> pending;  // finished frames not yet passed on, oldest first
    int32_t kernelTime = 0;
    int32_t kernelFreq = 0;
    int32_t kernelOutChannels = 0;
    int32_t inChannels = 0;

private:
    std::pair<int32_t, int32_t> binsAndSlotFor(int32_t bins) const;  // output bins, values of an input frame
    void buildFor(int32_t bins);
    int64_t packedWeightFloats() const;
    // computeFrames of the frame at x ([bins][inChannels]), stored in the layout the kernel reads.
    bool storeAndQueue(const float* x);
    void queueFrame(int64_t m);
    // Tells the layers of reachedFrom when the queue turns empty or not, so flushes find it.
    void countHolding();

    bool depthwise = false;
    bool shapeFixed = false;    // once a frame came: later frames must have its bins
    int32_t historyLength = 0;  // input frames that reach one output frame at most: ceil(kernelTime / timeStride)
    int32_t frameBins = 0;      // bins of every input frame, fixed by the first one
    int32_t outBins = 0;        // frameBins * freqStride
    int32_t slotSize = 0;       // values of one input frame
    int64_t heldFrames = 0;     // completed frames the queue may hold after a drain
    Tensor packedWeights;       // in the kernel's order
    Tensor paddedBias;          // whole channel blocks, or empty
    std::vector<const float*> sources;  // the input frames of the output frame being computed, oldest first
    std::vector<int32_t> sourceTaps;    // and the time tap through which each reaches it
    SpareNodes<Tensor> spareNodes_;
    bool holding_ = false;  // as reachedFrom was last told
};

extern template class TransposedConvLayer<float>;

}  // namespace tarvo
