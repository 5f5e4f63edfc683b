#include "nn/layers/SeparableChannelConvLayer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/VectorArithmetic.h"
#include "nn/kernels/ConvKernels.h"
#include "nn/LayerRegistry.h"
#include "nn/ModelLimits.h"
#include "nn/ReadTensor.h"

namespace tarvo {

namespace {

constexpr const char* kName = "SeparableChannelConvLayer";

[[noreturn]] void refuse(const char* what) { throw std::invalid_argument(std::string(kName) + ": " + what); }

// Taps are counted by dimension 0, so the record must hold at least that many values.
void checkTaps(const Tensor& taps, const char* what) {
    if (taps.shape.empty() || taps.shape[0] < 1 || taps.numElements() < taps.shape[0]) refuse(what);
}

}  // namespace

template <typename T>
SeparableChannelConvLayer<T>::SeparableChannelConvLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version)
    : BaseLayer<T>(layers, stream) {
    timeWeights = readTensor(stream, version);
    freqWeights = readTensor(stream, version);
    checkTaps(timeWeights, "the time filter needs at least one tap");
    checkTaps(freqWeights, "the frequency filter needs at least one tap");
    // The ring holds kernelTime frames of at least one value each.
    if (kernelTime() > kMaxLayerStateElements) refuse("time filter too long");
    tapFrames.resize(static_cast<size_t>(kernelTime()));
}

template <typename T>
bool SeparableChannelConvLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape in = frameShapeOf(input, kName);
    if (in.frames == 0) return false;
    prepareFor(in.rows, in.columns);
    shapeFixed = true;
    const int32_t frameSize = in.frameSize();
    const int32_t threshold = heldBackFrames();
    bool reached = false;
    for (int32_t t = 0; t < in.frames; ++t) {
        const int64_t c = frameCounter;
        const int64_t slot = c % kernelTime();
        copyFloats(input.values() + static_cast<ptrdiff_t>(t) * frameSize, ring.data->values + slot * frameSize,
                   frameSize);
        filterTime(ring.data->values, frameSize);
        output.makeUnique();
        filterFrequency(in.rows, in.columns);
        if (c >= threshold) reached = this->emit(output) || reached;
        frameCounter = c + 1;
    }
    return reached;
}

// Loading counts the ring that the first frame allocates, and refuses it the same way.
template <typename T>
int64_t SeparableChannelConvLayer<T>::checkRingFor(int64_t frameValues) const {
    const int64_t values = cappedProduct(kernelTime(), frameValues);
    if (values > kMaxLayerStateElements) refuse("frame too large for the time filter's history");
    return values;
}

// Built at load for the frames that reach the layer; the first frame that comes fixes the shape, building
// again only when it differs.
template <typename T>
void SeparableChannelConvLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming&) {
    if (shapeFixed || inputs.empty() || !inputs.front().passes()) return;
    prepareFor(inputs.front().rows, inputs.front().columns);
    prepareFrames(temp, 1, inputs.front().rows, inputs.front().columns);
    prepareFrames(output, 1, inputs.front().rows, inputs.front().columns);
}

template <typename T>
void SeparableChannelConvLayer<T>::prepareFor(int32_t rows, int32_t columns) {
    const bool sameShape = ring.numElements() != 0 && rows == ring.shape[1] && columns == ring.shape[2];
    if (shapeFixed && !sameShape) refuse("frame shape differs from the first frame");
    if (!sameShape) {
        checkRingFor(int64_t{rows} * columns);
        ring.setShape({kernelTime(), rows, columns});
        ring.zero();
    }
    temp.setShape({1, rows, columns});
    output.setShape({1, rows, columns});
    temp.makeUnique();
    ring.makeUnique();
}

// temp = tap 0 times its frame, then each later tap added with one fused multiply-add.
template <typename T>
void SeparableChannelConvLayer<T>::filterTime(const float* slots, int32_t frameSize) {
    // Tap 0 is the previous frame, tap i the frame i + 1 back, and the last tap the current frame.
    const int64_t length = kernelTime();
    for (int64_t i = 0; i < length; ++i)
        tapFrames[static_cast<size_t>(i)] = slots + ((frameCounter - 1 + length - i) % length) * frameSize;
    kernels::weightedFrameSum(tapFrames.data(), timeWeights.values(), kernelTime(), frameSize, temp.data->values,
                              platform::activeCpuPath());
}

// output = centre tap times temp, then the other taps in order, each a fused multiply-add on the bins it meets.
template <typename T>
void SeparableChannelConvLayer<T>::filterFrequency(int32_t numBins, int32_t numChannels) {
    kernels::centredBinFilter(temp.data->values, freqWeights.values(), kernelFreq(), numBins, numChannels,
                              output.data->values, platform::activeCpuPath());
}

template <typename T>
void SeparableChannelConvLayer<T>::reset() {
    if (ring.data) ring.zero();
    frameCounter = 0;
}

template <typename T>
int SeparableChannelConvLayer<T>::latencyFrames(int scale) {
    const int64_t latency = int64_t{this->consumersLatency(scale)} + int64_t{scale} * heldBackFrames();
    if (latency > std::numeric_limits<int>::max()) throw std::overflow_error(std::string(kName) + ": latency out of range");
    return static_cast<int>(latency);
}

// A tap of a value the frequency filter takes alone at the frame's edges: a scalar fused multiply-add that waits
// on the one before, about its latency at the rate the convolution kernels add terms
// (BM_CostCalibration/SeparableChannelConv/T1F127R1024xC16).
constexpr int64_t kScalarTapCost = 128;
// The time filter reads its ring as kernelTime runs side by side, which the prefetchers follow
// (ReadPattern::inOrder; BM_CostCalibration/SeparableChannelConv/T127F1R1024xC16).

// Every frame is copied into the ring; every value adds kernelTime taps over time, reading the whole ring,
// then kernelFreq over frequency, those near the frame's edges one value at a time.
template <typename T>
FrameFlow SeparableChannelConvLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty() || !inputs.front().passes()) return {};
    const FrameFlow& in = inputs.front();
    const int64_t ringValues = checkRingFor(in.values());
    cost.perFrameIn.addWork(cappedProduct(in.values(), cappedSum(kernelTime(), kernelFreq())));
    cost.perFrameIn.addReads(ringValues, ReadPattern::inOrder);
    const kernels::BinFilterSpan span = kernels::centredBinFilterSpan(kernelFreq(), in.rows, in.columns);
    const int64_t scalarValues = in.values() - (span.vectorEnd - span.vectorStart);
    cost.perFrameIn.addWork(cappedProduct(scalarValues, span.jEnd - span.jFirst, kScalarTapCost));
    addFrameCopy(cost.perFrameIn, in.values());
    cost.addState(cappedSum(ringValues, in.values()));
    cost.addWeights(cappedSum(timeWeights.numElements(), freqWeights.numElements()));
    addFramePasses(cost.perFrameIn, in, 2);
    return in;
}

template class SeparableChannelConvLayer<float>;

namespace {

[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::SeparableChannelConv, makeLayer<SeparableChannelConvLayer<float>>);

}  // namespace

}  // namespace tarvo
