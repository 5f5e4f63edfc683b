#include "nn/layers/ConvLayer.h"

#include <algorithm>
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

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(std::string("ConvLayer: ") + what);
}

int32_t elementsOf(const Tensor& tensor) { return tensor.data ? tensor.numElements() : 0; }

int toLatency(int64_t frames) {
    if (frames > std::numeric_limits<int>::max() || frames < std::numeric_limits<int>::min())
        throw std::overflow_error("ConvLayer: latency out of range");
    return static_cast<int>(frames);
}

}  // namespace

template <typename T>
ConvLayer<T>::ConvLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version)
    : BaseLayer<T>(layers, stream) {
    weights = readTensor(stream, version);
    bias = readTensor(stream, version);
    timeStride = stream->readInt8();
    freqStride = stream->readInt8();
    dilation = stream->readInt8();
    reserved = stream->readInt8();
    delay = stream->readInt8();

    // A record with data has every dimension at least 1.
    require(weights.shape.size() == 4 && weights.data, "weights must be [time][freq][in][out], none empty");
    kernelTime = weights.shape[0];
    kernelFreq = weights.shape[1];
    kernelInChannels = weights.shape[2];
    outChannels = weights.shape[3];
    const int32_t biasCount = elementsOf(bias);
    require(biasCount == 0 || biasCount == outChannels, "bias must be empty or hold one value per output channel");
    require(timeStride >= 1 && freqStride >= 1 && dilation >= 1, "strides and dilation must be at least 1");
    const int64_t length = int64_t{kernelTime - 1} * dilation + 1;
    if (length > kMaxLayerStateElements) throw std::length_error("ConvLayer: ring too long");
    ringLength = static_cast<int32_t>(length);

    // The weights are packed once frames come, for the way their channels make the kernel work; either way
    // takes about as many floats, refused here as packing would refuse them.
    if (packedWeightFloats(kernelInChannels == 1) > std::max(kMaxLayerStateElements, 2 * int64_t{weights.numElements()}))
        throw std::length_error("ConvLayer: weights too large once padded to channel blocks");
    tapFrames.resize(static_cast<size_t>(kernelTime));
}

template <typename T>
void ConvLayer<T>::packWeights(bool forDepthwise) {
    if (packedWeights.data && packedDepthwise == forDepthwise) return;
    packedDepthwise = forDepthwise;
    packedWeights = forDepthwise
                        ? kernels::packDepthwiseWeights(weights.values(), kernelTime, kernelFreq, outChannels)
                        : kernels::packConvWeights(weights.values(), kernelTime, kernelFreq, kernelInChannels, outChannels);
}

// Floats of the packed weights for frames that work depthwise or not.
template <typename T>
int64_t ConvLayer<T>::packedWeightFloats(bool forDepthwise) const {
    const int64_t taps = int64_t{kernelTime} * kernelFreq;
    return forDepthwise ? cappedProduct(taps, kernels::blockLanes(outChannels))
                        : cappedProduct(taps, kernelInChannels, kernels::blockLanes(outChannels));
}

template <typename T>
bool ConvLayer<T>::acceptsChannels(int32_t channels) const {
    if (kernelInChannels == 1 && channels != 1) return outChannels % channels == 0;
    return channels == kernelInChannels;
}

template <typename T>
void ConvLayer<T>::checkFrame(int32_t bins, int32_t channels) const {
    if (shapeFixed) {
        require(bins == frameBins && channels == frameChannels, "frame shape differs from the first frame's");
        return;
    }
    require(bins >= 1 && channels >= 1, "frames need at least one bin and one channel");
    require(acceptsChannels(channels), kernelInChannels == 1 && channels != 1
                                           ? "depthwise output channels must be a multiple of the frame's channels"
                                           : "frame channels differ from the kernel's input channels");
}

template <typename T>
typename ConvLayer<T>::FramePlan ConvLayer<T>::planFor(int32_t bins, int32_t channels) const {
    FramePlan plan;
    plan.depthwise = kernelInChannels == 1 && channels != 1;
    plan.repeat = plan.depthwise ? outChannels / channels : 1;
    const int64_t plane = (int64_t{bins} + freqStride - 1) / freqStride;
    const int64_t slot = plan.depthwise ? int64_t{bins} * outChannels : int64_t{channels} * freqStride * plane;
    const int64_t bands = bins / freqStride;
    if (cappedProduct(slot, ringLength) > kMaxLayerStateElements || bands * outChannels > kMaxLayerStateElements)
        throw std::length_error("ConvLayer: state for these frames too large");
    plan.planeLength = static_cast<int32_t>(plane);
    plan.slotSize = static_cast<int32_t>(slot);
    plan.outBins = static_cast<int32_t>(bands);
    return plan;
}

// Frames that reach the layer at load have it built for them; the first frame that comes fixes the shape,
// building again only when it differs (the tensor road may push another shape than the header's).
template <typename T>
void ConvLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming&) {
    if (shapeFixed || inputs.empty() || !inputs.front().passes() || !acceptsChannels(inputs.front().columns)) return;
    if (inputs.front().rows != frameBins || inputs.front().columns != frameChannels)
        buildFor(inputs.front().rows, inputs.front().columns);
}

template <typename T>
void ConvLayer<T>::buildFor(int32_t bins, int32_t channels) {
    const FramePlan plan = planFor(bins, channels);
    depthwise = plan.depthwise;
    repeat = plan.repeat;
    planeLength = plan.planeLength;
    slotSize = plan.slotSize;
    outBins = plan.outBins;
    packWeights(depthwise);
    if (!paddedBias.data && bias.data) paddedBias = kernels::padToBlocks(bias.values(), outChannels);
    if (depthwise) ring.setShape({ringLength, bins, outChannels});
    else ring.setShape({ringLength, channels, freqStride, planeLength});
    ring.zero();
    prepareFrames(output, 1, outBins, outChannels);
    frameBins = bins;
    frameChannels = channels;
}

template <typename T>
void ConvLayer<T>::storeFrame(const float* frame, float* slot) const {
    if (!depthwise) {
        splitByPhase(frame, frameBins, frameChannels, freqStride, planeLength, slot);
    } else if (repeat < 2) {
        copyFloats(frame, slot, slotSize);
    } else {
        const int64_t values = int64_t{frameBins} * frameChannels;
        for (int64_t v = 0; v < values; ++v) fillFloats(frame[v], slot + v * repeat, repeat);
    }
}

template <typename T>
bool ConvLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape shape = frameShapeOf(input, "ConvLayer");
    if (shape.frames == 0) return false;
    checkFrame(shape.rows, shape.columns);
    if (!shapeFixed) {
        if (shape.rows != frameBins || shape.columns != frameChannels) buildFor(shape.rows, shape.columns);
        shapeFixed = true;
    }
    ring.makeUnique();
    bool reached = false;
    const int64_t frameSize = shape.frameSize();
    for (int32_t t = 0; t < shape.frames; ++t) {
        storeFrame(input.values() + t * frameSize, ring.data->values + frameCounter % ringLength * slotSize);
        reached = computeFrame(shape.columns) || reached;
        ++frameCounter;
    }
    return reached;
}

template <typename T>
bool ConvLayer<T>::computeFrame(int) {
    const int64_t c = frameCounter;
    if (c < delay || (c - delay) % timeStride != 0) {
        BaseLayer<T>::flush();
        return false;
    }
    output.makeUnique();
    // Time tap kt reads frame c - (kernelTime - 1 - kt) * dilation.
    for (int32_t kt = 0; kt < kernelTime; ++kt)
        tapFrames[static_cast<size_t>(kt)] = ring.values() + (c + 1 + int64_t{kt} * dilation) % ringLength * slotSize;
    kernels::ConvFrame frame;
    frame.taps = tapFrames.data();
    frame.weights = packedWeights.values();
    frame.bias = paddedBias.values();
    frame.output = output.data ? output.data->values : nullptr;
    frame.kernelTime = kernelTime;
    frame.kernelFreq = kernelFreq;
    frame.inChannels = kernelInChannels;
    frame.outChannels = outChannels;
    frame.bins = frameBins;
    frame.outBins = outBins;
    frame.freqStride = freqStride;
    frame.origin = frequencyOrigin(kernelFreq, freqStride);
    frame.planeLength = planeLength;
    // Every output value: bias (or 0), then time tap, frequency tap, input channel, one fused multiply-add each.
    if (depthwise) kernels::depthwiseConvFrame(frame, platform::activeCpuPath());
    else kernels::convFrame(frame, platform::activeCpuPath());
    return this->emit(output);
}

template <typename T>
void ConvLayer<T>::reset() {
    if (ring.data) ring.zero();
    frameCounter = 0;
}

// The frames before the first one on the grid are held back; a negative delay puts that frame at
// delay mod timeStride, not before the stream starts.
template <typename T>
int64_t ConvLayer<T>::firstEmittedFrame() const {
    return delay >= 0 ? delay : (delay % timeStride + timeStride) % timeStride;
}

template <typename T>
int ConvLayer<T>::latencyFrames(int scale) {
    const int strided = toLatency(int64_t{scale} * timeStride);
    const int64_t latest = this->consumersLatency(strided);
    return toLatency(latest + int64_t{scale} * firstEmittedFrame());
}

template <typename T>
TimeStep ConvLayer<T>::timeStep() const {
    return {.divide = timeStride, .skippedIn = firstEmittedFrame(), .handling = FrameHandling::oneByOne};
}

namespace {

// A term of a channel block at a bin the kernels take alone, beyond the lanes' multiply-adds counted for every
// bin: a chain of fused multiply-adds at their latency, not their throughput (BM_CostCalibration/Conv/Freq513).
constexpr int64_t kEdgeBinTermCost = 96;
// What a strided split of a frame past the caches costs, as the streams relayoutCost takes: its runs of a line
// to every phase plane land on lines scattered over the ring's slot, each fetched before it is written
// (BM_LayerCostModel/PhaseSplit16ConvsStride127, BM_CostCalibration/TransposedConv/FreqUp16R1024xC16).
constexpr int64_t kSplitLineStreams = 5;
// The packed weights are read in order, a run the prefetchers follow, and so are the ring's slots when the
// frames work depthwise (row after row); otherwise each bin tile reads a few values of every channel plane of
// every slot (BM_CostCalibration/Conv/Time16R1xC1024Weights16M and /Depthwise3x3R1024xC256).
void addRingAndWeightsReads(FrameCost& cost, int64_t ringFloats, int64_t weightFloats, bool depthwise) {
    cost.addReads(ringFloats, depthwise ? ReadPattern::inOrder : ReadPattern::scattered);
    cost.addReads(weightFloats, ReadPattern::inOrder);
}

}  // namespace

// Every frame goes into the ring, laid out by frequency phase; each frame on the time grid reads the ring's
// kernelTime slots and the packed weights, and adds kernelTime x kernelFreq taps of every input channel (one,
// depthwise) to each output value, the kernels computing whole blocks of output channels. The weights sit as
// read and packed for the frames' channels.
template <typename T>
FrameFlow ConvLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty() || !inputs.front().passes()) return {};
    const FrameFlow& in = inputs.front();
    if (!acceptsChannels(in.columns)) return {};
    const FramePlan plan = planFor(in.rows, in.columns);
    const FrameFlow out{plan.outBins, outChannels};
    const int64_t lanes = kernels::blockLanes(outChannels);
    const int64_t packed = packedWeightFloats(plan.depthwise);
    // A plain transpose moves whole cache lines a tile at a time; a strided split writes runs of phaseRuns
    // values to each plane, lines scattered over the slot, each filled in kBinTile / runs visits.
    const int64_t streams = plan.depthwise || freqStride == 1
                                ? 1
                                : std::max(kSplitLineStreams, ceilDivide(kBinTile, phaseRuns(freqStride, in.columns)));
    const int64_t stored = plan.depthwise ? int64_t{plan.slotSize} : in.values();
    cost.perFrameIn.addWork(cappedSum(relayoutCost(stored, streams), kFrameOverhead));
    const int64_t channelTerms = plan.depthwise ? 1 : kernelInChannels;
    cost.perFrameOut.addWork(cappedProduct(plan.outBins, lanes, kernelTime, kernelFreq, channelTerms));
    if (!plan.depthwise) cost.perFrameOut.addWork(kernelBinsCost(plan.outBins, cappedProduct(kernelTime, kernelFreq)));
    // Bins at the frame's edges, one at a time: each block's terms wait on the one before.
    const kernels::InteriorBins inner =
        kernels::interiorBins(in.rows, plan.outBins, kernelFreq, freqStride, frequencyOrigin(kernelFreq, freqStride));
    const int64_t edgeBins = int64_t{plan.outBins} - (inner.end - inner.first);
    cost.perFrameOut.addWork(cappedProduct(edgeBins, lanes / kernels::kChannelBlock, kernelTime,
                                           std::min(kernelFreq, in.rows), channelTerms, kEdgeBinTermCost));
    addRingAndWeightsReads(cost.perFrameOut, cappedProduct(plan.slotSize, kernelTime), packed, plan.depthwise);
    cost.addState(cappedProduct(plan.slotSize, ringLength));
    cost.addWeights(cappedSum(weights.numElements(), elementsOf(bias)));
    cost.addState(cappedSum(packed, bias.data ? kernels::blockLanes(outChannels) : 0));
    addFramePasses(cost.perFrameOut, out, 1);
    return out.passes() ? out : FrameFlow{};
}

template class ConvLayer<float>;

namespace {
[[maybe_unused]] const bool registered = registerLayerFactory(LayerType::Conv, makeLayer<ConvLayer<float>>);
}  // namespace

}  // namespace tarvo
