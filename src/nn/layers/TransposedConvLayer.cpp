#include "nn/layers/TransposedConvLayer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/VectorArithmetic.h"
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
    ringLength = std::max(kernelTime, timeStride);
    if (ringLength > kMaxLayerStateElements) throw std::length_error("TransposedConvLayer: ring too long");
}

template <typename T>
void TransposedConvLayer<T>::buildForFirstFrame(int32_t bins) {
    const int64_t binsOut = int64_t{bins} * freqStride;
    const int64_t slot = binsOut * outChannels;
    if (slot * ringLength > kMaxLayerStateElements) throw std::length_error("TransposedConvLayer: state too large");
    outBins = static_cast<int32_t>(binsOut);
    slotSize = static_cast<int32_t>(slot);
    taps = tapRuns(kernelFreq, freqStride, bins, outBins);
    ring.setShape({ringLength, outChannels, freqStride, bins});
    ring.zero();
    frame.setShape(depthwise ? std::vector<int32_t>{inChannels, bins} : std::vector<int32_t>{1, bins, inChannels});
    staging.setShape({1, outBins, outChannels});
    frameBins = bins;
}

template <typename T>
bool TransposedConvLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape shape = frameShapeOf(input, "TransposedConvLayer");
    if (shape.frames == 0) return false;
    require(shape.columns == inChannels, "frame channels differ from the kernel's input channels");
    if (frameBins == 0) {
        require(shape.rows >= 1, "frames need at least one bin");
        buildForFirstFrame(shape.rows);
    }
    require(shape.rows == frameBins, "frame bins differ from the first frame's");
    bool reached = false;
    const int64_t frameSize = shape.frameSize();
    for (int32_t t = 0; t < shape.frames; ++t) {
        const float* x = input.values() + t * frameSize;
        float* copy = frame.mutableValues();
        if (depthwise) {
            splitByPhase(x, frameBins, inChannels, 1, frameBins, copy);
        } else {
            copyFloats(x, copy, static_cast<int32_t>(frameSize));
        }
        reached = computeFrames(frame) || reached;
    }
    return reached;
}

template <typename T>
bool TransposedConvLayer<T>::computeFrames(const Tensor& x) {
    const int64_t c = frameCounter;
    const int64_t s = timeStride;
    ring.makeUnique();
    scatter(x.values(), c);

    const int64_t completed = std::clamp<int64_t>(c - delay + s, 0, s);  // the others fall before the delay
    for (int64_t q = 0; q < completed; ++q) queueFrame(ring.values() + (c + s - completed + q) % ringLength * slotSize);
    for (int64_t q = 0; q < s; ++q) zeroFloats(ring.data->values + (c + q) % ringLength * slotSize, slotSize);
    frameCounter = c + s;

    const bool reached = drainPending();
    // Without flushes from upstream, more frames complete than are passed on.
    if (pending.size() > static_cast<size_t>(kMaxQueuedFrames))
        throw std::runtime_error("TransposedConvLayer: too many finished frames held back");
    return reached;
}

// Each accumulator takes the terms of one input frame in input-bin order.
template <typename T>
void TransposedConvLayer<T>::scatter(const float* x, int64_t c) {
    float* acc = ring.data->values;
    const int64_t planeSize = frameBins;
    for (int32_t kt = 0; kt < kernelTime; ++kt) {
        float* slot = acc + (c + kt) % ringLength * slotSize;
        const float* wTime = weights.values() + int64_t{kt} * kernelFreq * kernelOutChannels * inChannels;
        if (depthwise) {
            // Later taps reach a given output bin from earlier input bins, so they go first.
            for (int32_t j = kernelFreq - 1; j >= 0; --j) {
                const TapRun& tap = taps[static_cast<size_t>(j)];
                if (tap.count <= 0) continue;
                const float* w = wTime + int64_t{j} * inChannels;
                for (int32_t ch = 0; ch < inChannels; ++ch) {
                    float* plane = slot + (int64_t{ch} * freqStride + tap.phase) * planeSize + tap.offset;
                    addProductConstant(x + int64_t{ch} * frameBins + tap.first, w[ch], plane + tap.first, tap.count);
                }
            }
            continue;
        }
        for (int32_t i = 0; i < frameBins; ++i) {
            const float* xRow = x + int64_t{i} * inChannels;
            for (int32_t j = 0; j < kernelFreq; ++j) {
                const TapRun& tap = taps[static_cast<size_t>(j)];
                if (i < tap.first || i >= tap.first + tap.count) continue;
                const float* w = wTime + int64_t{j} * kernelOutChannels * inChannels;
                float* target = slot + tap.phase * planeSize + tap.offset + i;
                const int64_t channelStride = int64_t{freqStride} * planeSize;
                for (int32_t k = 0; k < kernelOutChannels; ++k)
                    target[k * channelStride] += dotProduct(w + int64_t{k} * inChannels, xRow, inChannels);
            }
        }
    }
}

// Copies a finished slot into a fresh staging frame [bin][channel], adds the bias and queues it.
template <typename T>
void TransposedConvLayer<T>::queueFrame(const float* slot) {
    if (staging.data.use_count() > 1) {  // the old block is queued
        staging.data = nullptr;
        staging.setShape({1, outBins, outChannels});
    }
    float* out = staging.mutableValues();
    joinPhases(slot, outBins, outChannels, freqStride, frameBins, out);
    if (elementsOf(bias) > 0)
        for (int32_t bin = 0; bin < outBins; ++bin) {
            float* row = out + int64_t{bin} * outChannels;
            addFloats(bias.values(), row, row, outChannels);
        }
    spareNodes_.append(pending) = staging;
}

template <typename T>
bool TransposedConvLayer<T>::drainPending() {
    while (!pending.empty()) {
        const Tensor next = pending.front();
        bool reached = false;
        for (BaseLayer<T>* consumer : this->consumers) reached = consumer->process(next, this) || reached;
        spareNodes_.recycleFront(pending);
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
    if (ring.data) ring.zero();
    spareNodes_.recycleAll(pending);
    frameCounter = 0;
}

template <typename T>
int TransposedConvLayer<T>::latencyFrames(int scale) {
    const int outputScale = scale / timeStride;
    int64_t latest = 0;
    for (BaseLayer<T>* consumer : this->consumers) latest = std::max<int64_t>(latest, this->latencyOf(consumer, outputScale));
    // The dropped frames are output frames, at the output's rate; a negative delay drops none.
    return toLatency(latest + int64_t{outputScale} * std::max(delay, 0));
}

template class TransposedConvLayer<float>;

namespace {
[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::TransposedConv, makeLayer<TransposedConvLayer<float>>);
}  // namespace

}  // namespace tarvo
