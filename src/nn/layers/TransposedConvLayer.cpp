#include "nn/layers/TransposedConvLayer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "core/VectorArithmetic.h"
#include "nn/kernels/ConvKernels.h"
#include "nn/LayerRegistry.h"
#include "nn/ModelFileFormat.h"
#include "nn/ModelLimits.h"
#include "nn/ReadTensor.h"

namespace tarvo {

namespace {

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(std::string("TransposedConvLayer: ") + what);
}

int32_t elementsOf(const Tensor& tensor) { return tensor.data ? tensor.numElements() : 0; }

int toLatency(int64_t frames) {
    if (frames > std::numeric_limits<int>::max() || frames < std::numeric_limits<int>::min())
        throw std::overflow_error("TransposedConvLayer: latency out of range");
    return static_cast<int>(frames);
}

}  // namespace

template <typename T>
TransposedConvLayer<T>::TransposedConvLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version)
    : BaseLayer<T>(layers, stream) {
    weights = readTensor(stream, version);
    bias = readTensor(stream, version);
    // A record with data has every dimension at least 1.
    require(weights.shape.size() == 4 && weights.data, "weights must be [time][freq][out][in], none empty");
    kernelTime = weights.shape[0];
    kernelFreq = weights.shape[1];
    kernelOutChannels = weights.shape[2];
    inChannels = weights.shape[3];
    outChannels = version >= kVersionTransposedConvChannels ? stream->readInt16() : kernelOutChannels;
    timeStride = stream->readInt8();
    freqStride = stream->readInt8();
    stream->readInt8();  // reserved
    stream->readInt8();  // reserved
    delay = stream->readInt8();

    require(outChannels >= 1, "output channels must be at least 1");
    depthwise = kernelOutChannels == 1 && outChannels != 1;
    if (depthwise) require(outChannels == inChannels, "depthwise output channels must equal the input channels");
    else require(kernelOutChannels == outChannels, "kernel output channels differ from the output channels");
    const int32_t biasCount = elementsOf(bias);
    require(biasCount == 0 || biasCount == outChannels, "bias must be empty or hold one value per output channel");
    require(timeStride >= 1 && freqStride >= 1, "strides must be at least 1");
    historyLength = (kernelTime - 1) / timeStride + 1;
    heldFrames = int64_t{timeStride} + kHeldFrameSlack;
    sources.resize(static_cast<size_t>(historyLength));
    sourceTaps.resize(static_cast<size_t>(historyLength));
}

// Throws std::length_error when frames of `bins` bins would take state past the layer bounds; loading counts
// what the first frame allocates from it.
template <typename T>
std::pair<int32_t, int32_t> TransposedConvLayer<T>::binsAndSlotFor(int32_t bins) const {
    const int64_t binsOut = int64_t{bins} * freqStride;
    const int64_t slot = int64_t{bins} * inChannels;
    if (slot * historyLength > kMaxLayerStateElements || binsOut * outChannels > kMaxLayerStateElements)
        throw std::length_error("TransposedConvLayer: state too large");
    return {static_cast<int32_t>(binsOut), static_cast<int32_t>(slot)};
}

// Floats of the weights packed in the kernel's order, their channels padded to whole blocks.
template <typename T>
int64_t TransposedConvLayer<T>::packedWeightFloats() const {
    const int64_t taps = int64_t{kernelTime} * kernelFreq;
    return depthwise ? cappedProduct(taps, kernels::blockLanes(inChannels))
                     : cappedProduct(taps, inChannels, kernels::blockLanes(outChannels));
}

// The weights are packed only for frames that come: a layer that frames never reach (a branch the header's
// frames are refused on) never holds the padded copy, which loading counts only for layers frames reach.
template <typename T>
void TransposedConvLayer<T>::buildFor(int32_t bins) {
    std::tie(outBins, slotSize) = binsAndSlotFor(bins);
    if (!packedWeights.data)
        packedWeights = depthwise ? kernels::packDepthwiseWeights(weights.values(), kernelTime, kernelFreq, inChannels)
                                  : kernels::packTransposedConvWeights(weights.values(), kernelTime, kernelFreq,
                                                                       kernelOutChannels, inChannels);
    if (!paddedBias.data && bias.data) paddedBias = kernels::padToBlocks(bias.values(), outChannels);
    if (depthwise) history.setShape({historyLength, bins, inChannels});
    else history.setShape({historyLength, inChannels, bins});
    history.zero();
    prepareFrames(staging, 1, outBins, outChannels);
    frameBins = bins;
}

// Built at load for the frames that reach the layer, with list nodes and blocks for the frames it may hold;
// the first frame that comes fixes the shape, building again only when it differs.
template <typename T>
void TransposedConvLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming&) {
    if (shapeFixed || inputs.empty() || !inputs.front().passes() || inputs.front().columns != inChannels) return;
    if (inputs.front().rows != frameBins) buildFor(inputs.front().rows);
    const int64_t queued = cappedSum(heldFrames, 1);
    spareNodes_.reserve(static_cast<size_t>(std::min(queued, kMaxPreparedNodes)), frameShapedTensor());
    reserveFrameBlocks(int64_t{outBins} * outChannels, queued);
}

template <typename T>
void TransposedConvLayer<T>::setHeldFrameLimits(const std::vector<int64_t>& limits) {
    if (!limits.empty()) heldFrames = std::max<int64_t>(limits.front(), timeStride);
}

template <typename T>
bool TransposedConvLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape shape = frameShapeOf(input, "TransposedConvLayer");
    if (shape.frames == 0) return false;
    require(shape.columns == inChannels, "frame channels differ from the kernel's input channels");
    if (!shapeFixed) {
        require(shape.rows >= 1, "frames need at least one bin");
        if (shape.rows != frameBins) buildFor(shape.rows);
        shapeFixed = true;
    }
    require(shape.rows == frameBins, "frame bins differ from the first frame's");
    bool reached = false;
    const int64_t frameSize = shape.frameSize();
    for (int32_t t = 0; t < shape.frames; ++t) reached = storeAndQueue(input.values() + t * frameSize) || reached;
    return reached;
}

template <typename T>
bool TransposedConvLayer<T>::computeFrames(const Tensor& x) {
    return storeAndQueue(x.values());
}

template <typename T>
bool TransposedConvLayer<T>::storeAndQueue(const float* x) {
    const int64_t c = frameCounter;
    const int64_t s = timeStride;
    history.makeUnique();
    float* slot = history.data->values + (c / s) % historyLength * slotSize;
    if (depthwise) copyFloats(x, slot, slotSize);
    else splitByPhase(x, frameBins, inChannels, 1, frameBins, slot);

    // Output frames c ... c + s - 1 are complete: those before the delay are dropped, the rest queued.
    const int64_t completed = std::clamp<int64_t>(c - delay + s, 0, s);
    for (int64_t q = s - completed; q < s; ++q) queueFrame(c + q);
    frameCounter = c + s;

    const bool reached = drainPending();
    // Without flushes from upstream, more frames complete than are passed on.
    if (static_cast<int64_t>(pending.size()) > heldFrames)
        throw std::runtime_error("TransposedConvLayer: too many finished frames held back");
    return reached;
}

// Computes output frame m into a fresh staging frame and queues it. Input frame t reaches output frame
// t * timeStride + kt for every time tap kt; only frames since construction or reset count.
template <typename T>
void TransposedConvLayer<T>::queueFrame(int64_t m) {
    const int64_t s = timeStride;
    const int64_t newest = m / s;
    const int64_t oldest = std::max<int64_t>(0, (m - kernelTime + s) / s);  // first t with m - t * s < kernelTime
    int32_t count = 0;
    for (int64_t t = oldest; t <= newest; ++t, ++count) {
        sources[static_cast<size_t>(count)] = history.values() + t % historyLength * slotSize;
        sourceTaps[static_cast<size_t>(count)] = static_cast<int32_t>(m - t * s);
    }
    if (staging.data.use_count() > 1) {  // the old block is queued
        staging.data = nullptr;
        staging.setShape({1, outBins, outChannels});
    }
    kernels::TransposedConvFrame frame;
    frame.sources = sources.data();
    frame.sourceTaps = sourceTaps.data();
    frame.sourceCount = count;
    frame.weights = packedWeights.values();
    frame.bias = paddedBias.values();
    frame.output = staging.mutableValues();
    frame.kernelTime = kernelTime;
    frame.kernelFreq = kernelFreq;
    frame.inChannels = inChannels;
    frame.outChannels = outChannels;
    frame.bins = frameBins;
    frame.freqStride = freqStride;
    frame.origin = frequencyOrigin(kernelFreq, freqStride);
    // Every value: input frame (oldest first), input bin, input channel, one fused multiply-add each; the
    // bias on the finished sum.
    if (depthwise) kernels::depthwiseTransposedConvFrame(frame, platform::activeCpuPath());
    else kernels::transposedConvFrame(frame, platform::activeCpuPath());
    spareNodes_.append(pending) = staging;
    countHolding();
}

template <typename T>
void TransposedConvLayer<T>::countHolding() {
    const bool holding = !pending.empty();
    if (holding == holding_) return;
    holding_ = holding;
    for (BaseLayer<T>* layer : this->reachedFrom) layer->holdersBelow += holding ? 1 : -1;
}

template <typename T>
bool TransposedConvLayer<T>::drainPending() {
    while (!pending.empty()) {
        const Tensor& next = pending.front();  // the node stays queued until every consumer has run
        bool reached = false;
        for (BaseLayer<T>* consumer : this->consumers) reached = consumer->process(next, this) || reached;
        spareNodes_.recycleFront(pending);
        countHolding();
        if (reached) return true;
    }
    return false;
}

template <typename T>
void TransposedConvLayer<T>::flush() {
    drainPending();
    BaseLayer<T>::flush();
}

template <typename T>
void TransposedConvLayer<T>::reset() {
    if (history.data) history.zero();
    spareNodes_.recycleAll(pending);
    countHolding();
    frameCounter = 0;
}

template <typename T>
int TransposedConvLayer<T>::latencyFrames(int scale) {
    const int outputScale = scale / timeStride;
    const int64_t latest = this->consumersLatency(outputScale);
    // The dropped frames are output frames, at the output's rate; a negative delay drops none.
    return toLatency(latest + int64_t{outputScale} * std::max(delay, 0));
}

// Each input frame completes timeStride output frames at once, handed on one at a time from the queue; the
// dropped ones are output frames.
template <typename T>
TimeStep TransposedConvLayer<T>::timeStep() const {
    return {.multiply = timeStride, .droppedOut = std::max(delay, 0), .handling = FrameHandling::oneByOne};
}

// Each input frame completes timeStride output frames at once, which between them take each of its
// kernelTime time taps once (a frame of a phase no tap falls on takes only the bias): every output value
// takes about kernelFreq / freqStride input bins of every input channel (one, depthwise) a tap, the kernels
// computing whole blocks of output channels from the history and the packed weights. The weights sit as read
// and packed.
template <typename T>
FrameFlow TransposedConvLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty() || !inputs.front().passes()) return {};
    const FrameFlow& in = inputs.front();
    if (in.columns != inChannels) return {};
    const auto [binsOut, slot] = binsAndSlotFor(in.rows);
    const FrameFlow out{binsOut, outChannels};
    const int64_t lanes = kernels::blockLanes(outChannels);
    const int64_t freqTaps = ceilDivide(kernelFreq, freqStride);
    addFrameCopy(cost.perFrameIn, slot);
    cost.perFrameIn.addWork(cappedProduct(binsOut, lanes, kernelTime, freqTaps, depthwise ? 1 : inChannels));
    if (!depthwise) cost.perFrameIn.addWork(kernelBinsCost(binsOut, cappedProduct(kernelTime, freqTaps)));
    const int64_t packed = packedWeightFloats();
    // The history's slots a tile at a time across its channel planes; the packed weights in order.
    cost.perFrameIn.addReads(cappedProduct(slot, kernelTime), ReadPattern::scattered);
    cost.perFrameIn.addReads(packed, ReadPattern::inOrder);
    cost.addState(cappedProduct(slot, historyLength));
    cost.addWeights(cappedSum(weights.numElements(), elementsOf(bias)));
    cost.addState(cappedSum(packed, bias.data ? kernels::blockLanes(outChannels) : 0));
    addFramePasses(cost.perFrameOut, out, phasePasses(freqStride, outChannels));
    return out;
}

template class TransposedConvLayer<float>;

namespace {
[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::TransposedConv, makeLayer<TransposedConvLayer<float>>);
}  // namespace

}  // namespace tarvo
