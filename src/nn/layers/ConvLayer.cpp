#include "nn/layers/ConvLayer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/VectorArithmetic.h"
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
}

template <typename T>
void ConvLayer<T>::checkFrame(int32_t bins, int32_t channels) const {
    if (frameBins != 0) {
        require(bins == frameBins && channels == frameChannels, "frame shape differs from the first frame's");
        return;
    }
    require(bins >= 1 && channels >= 1, "frames need at least one bin and one channel");
    if (kernelInChannels == 1 && channels != 1)
        require(outChannels % channels == 0, "depthwise output channels must be a multiple of the frame's channels");
    else
        require(channels == kernelInChannels, "frame channels differ from the kernel's input channels");
}

template <typename T>
void ConvLayer<T>::buildForFirstFrame(int32_t bins, int32_t channels) {
    const int64_t plane = (int64_t{bins} + freqStride - 1) / freqStride;
    const int64_t slot = int64_t{channels} * freqStride * plane;
    const int64_t bands = bins / freqStride;
    if (slot * ringLength > kMaxLayerStateElements || bands * outChannels > kMaxLayerStateElements)
        throw std::length_error("ConvLayer: state for these frames too large");
    depthwise = kernelInChannels == 1 && channels != 1;
    repeat = depthwise ? outChannels / channels : 1;
    planeLength = static_cast<int32_t>(plane);
    slotSize = static_cast<int32_t>(slot);
    outBins = static_cast<int32_t>(bands);
    taps = tapRuns(kernelFreq, freqStride, outBins, bins);
    ring.setShape({ringLength, channels, freqStride, planeLength});
    ring.zero();
    sums.setShape({outChannels, outBins});
    frameBins = bins;
    frameChannels = channels;
}

template <typename T>
bool ConvLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape shape = frameShapeOf(input, "ConvLayer");
    if (shape.frames == 0) return false;
    checkFrame(shape.rows, shape.columns);
    if (frameBins == 0) buildForFirstFrame(shape.rows, shape.columns);
    ring.makeUnique();
    bool reached = false;
    const int64_t frameSize = shape.frameSize();
    for (int32_t t = 0; t < shape.frames; ++t) {
        const int64_t slot = frameCounter % ringLength;
        splitByPhase(input.values() + t * frameSize, frameBins, frameChannels, freqStride, planeLength,
                     ring.data->values + slot * slotSize);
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
    output.setShape({1, outBins, outChannels});
    output.makeUnique();
    float* acc = sums.mutableValues();
    const int64_t rowCount = int64_t{outChannels} * outBins;
    if (elementsOf(bias) > 0) {
        for (int32_t co = 0; co < outChannels; ++co) fillFloats(bias.values()[co], acc + int64_t{co} * outBins, outBins);
    } else {
        zeroFloats(acc, static_cast<int32_t>(rowCount));
    }
    // Every output value sums its terms in the order time tap, frequency tap, input channel. Output
    // channels go in blocks whose rows stay in cache while every tap adds to them.
    for (int32_t block = 0; block < outChannels; block += kChannelBlock) {
        const int32_t blockEnd = std::min(outChannels, block + kChannelBlock);
        for (int32_t kt = 0; kt < kernelTime; ++kt) {
            const int64_t slot = (c + 1 + int64_t{kt} * dilation) % ringLength;
            const float* frame = ring.values() + slot * slotSize;
            for (int32_t j = 0; j < kernelFreq; ++j) accumulateTap(frame, kt, j, block, blockEnd, acc);
        }
    }
    joinPhases(acc, outBins, outChannels, 1, outBins, output.data->values);
    return this->emit(output);
}

template <typename T>
void ConvLayer<T>::accumulateTap(const float* frame, int32_t kt, int32_t j, int32_t coBegin, int32_t coEnd,
                                 float* acc) const {
    const TapRun& tap = taps[static_cast<size_t>(j)];
    if (tap.count <= 0) return;
    const float* w = weights.values() + (int64_t{kt} * kernelFreq + j) * kernelInChannels * outChannels;
    const int64_t start = int64_t{tap.offset} + tap.first;
    auto planeOf = [&](int32_t channel) { return frame + (int64_t{channel} * freqStride + tap.phase) * planeLength + start; };
    if (depthwise) {
        for (int32_t co = coBegin; co < coEnd; ++co)
            addProductConstant(planeOf(co / repeat), w[co], acc + int64_t{co} * outBins + tap.first, tap.count);
        return;
    }
    for (int32_t ci = 0; ci < kernelInChannels; ++ci) {
        const float* x = planeOf(ci);
        const float* wRow = w + int64_t{ci} * outChannels;
        for (int32_t co = coBegin; co < coEnd; ++co)
            addProductConstant(x, wRow[co], acc + int64_t{co} * outBins + tap.first, tap.count);
    }
}

template <typename T>
void ConvLayer<T>::reset() {
    if (ring.data) ring.zero();
    frameCounter = 0;
}

template <typename T>
int ConvLayer<T>::latencyFrames(int scale) {
    const int strided = toLatency(int64_t{scale} * timeStride);
    int64_t latest = 0;
    for (BaseLayer<T>* consumer : this->consumers) latest = std::max<int64_t>(latest, this->latencyOf(consumer, strided));
    // The frames before the first one on the grid are held back; a negative delay puts that frame at
    // delay mod timeStride, not before the stream starts.
    const int64_t firstEmitted = delay >= 0 ? delay : (delay % timeStride + timeStride) % timeStride;
    return toLatency(latest + int64_t{scale} * firstEmitted);
}

template class ConvLayer<float>;

namespace {
[[maybe_unused]] const bool registered = registerLayerFactory(LayerType::Conv, makeLayer<ConvLayer<float>>);
}  // namespace

}  // namespace tarvo
