#include "nn/layers/SelfAttentionLayer.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"
#include "nn/ModelFileFormat.h"
#include "nn/ModelLimits.h"
#include "nn/ReadTensor.h"
#include "nn/kernels/ChannelMix.h"
#include "nn/kernels/RowProducts.h"

namespace tarvo {

namespace {

constexpr const char* kName = "SelfAttentionLayer";

[[noreturn]] void refuse(const char* what) { throw std::invalid_argument(std::string(kName) + ": " + what); }

// A tensor record counts as history weights only when it has dimensions and none of them is 0.
bool holdsHistory(const Tensor& weights) {
    return !weights.shape.empty() &&
           std::none_of(weights.shape.begin(), weights.shape.end(), [](int32_t d) { return d == 0; });
}

}  // namespace

template <typename T>
SelfAttentionLayer<T>::SelfAttentionLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version)
    : BaseLayer<T>(layers, stream) {
    mixWeights = readTensor(stream, version);
    bias = readTensor(stream, version);
    if (version >= kVersionAttentionHistory) {
        delay = stream->readInt8();
        historyWeights = readTensor(stream, version);
    }
    checkRecord();
    numChannels_ = mixWeights.shape[0];
    numBins_ = bias.shape[0];
    historyLength_ = holdsHistory(historyWeights) ? historyWeights.shape[0] : 0;
}

// The mix is laid out for the kernel, and the history and output made, only for frames that reach the layer.
template <typename T>
void SelfAttentionLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    if (inputs.empty() || inputs.front().rows != numBins_ || inputs.front().columns != numChannels_) return;
    packMix();
    if (historyLength_ > 0) prepareHistory();
    prepareFrames(output, delay > 0 ? 1 : timing.together, numBins_, numChannels_);
}

template <typename T>
void SelfAttentionLayer<T>::packMix() {
    if (packedMix_.data) return;
    packedMix_.setShape({static_cast<int32_t>(kernels::channelMixPackedSize(numChannels_))});
    kernels::packChannelMix(mixWeights.values(), numChannels_, packedMix_.mutableValues());
}

template <typename T>
void SelfAttentionLayer<T>::checkRecord() const {
    const auto& mix = mixWeights.shape;
    if (mix.size() != 2 || mix[0] != mix[1] || mix[0] < 1) refuse("mix weights must be a non-empty [Ch][Ch] matrix");
    const int32_t channels = mix[0];
    if (bias.shape.size() != 2 || bias.shape[1] != channels || bias.shape[0] < 1)
        refuse("bias must be [F][Ch] with the channels of the mix weights");
    // The kernel's copy of the mix weights is laid out at load.
    if (kernels::channelMixPackedSize(channels) > kMaxLayerStateElements) refuse("mix weights too large to lay out");
    if (!holdsHistory(historyWeights)) return;
    if (historyWeights.shape.size() != 2 || historyWeights.shape[1] != channels)
        refuse("history weights must be [H][Ch] with the channels of the mix weights");
    const int64_t ringElements = int64_t{historyWeights.shape[0]} * bias.shape[0] * channels;
    if (ringElements > kMaxLayerStateElements) refuse("history too long for the frame size");
}

template <typename T>
bool SelfAttentionLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape in = frameShapeOf(input, kName);
    if (in.frames > 0 && (in.rows != numBins_ || in.columns != numChannels_))
        refuse("frame shape does not match the bias and mix weights");
    const int32_t frameSize = in.frameSize();

    if (delay > 0) output.setShape({1, in.rows, in.columns});
    else output.setShape(input.shape);
    packMix();
    if (historyLength_ > 0) prepareHistory();

    bool reached = false;
    for (int32_t t = 0; t < in.frames; ++t) {
        // With a delay the output is one frame rewritten per input frame; making it unique first leaves a
        // consumer's copy of the previous frame untouched.
        float* y = output.mutableValues() + (delay > 0 ? 0 : static_cast<ptrdiff_t>(t) * frameSize);
        computeFrame(input.values() + static_cast<ptrdiff_t>(t) * frameSize, y);
        if (delay > 0 && frameCounter >= delay) reached = this->emit(output) || reached;
        ++frameCounter;
    }
    if (delay == 0) return this->emit(output);
    return delay > 0 && reached;
}

template <typename T>
void SelfAttentionLayer<T>::prepareHistory() {
    if (ring.numElements() == 0) {
        ring.setShape({historyLength_, numBins_, numChannels_});
        ring.zero();
    }
    ring.makeUnique();
    if (scores.numElements() == 0) {
        scores.setShape({numBins_, numChannels_});
        scores.zero();
    }
}

template <typename T>
void SelfAttentionLayer<T>::computeFrame(const float* frame, float* y) {
    const float* source = frame;
    if (historyLength_ > 0) {
        weighHistory(frame);
        source = scores.values();
    }
    // y[f][co] = bias[f][co] + s[f][ci] × mixWeights[ci][co] for ci = 0, 1, ... in turn.
    kernels::channelMix(source, packedMix_.values(), bias.values(), y, numBins_, numChannels_);
}

template <typename T>
void SelfAttentionLayer<T>::weighHistory(const float* frame) {
    const int32_t channels = numChannels_;
    const ptrdiff_t frameSize = ptrdiff_t{numBins_} * channels;
    const int32_t length = historyLength_;
    float* s = scores.data->values;
    float* slots = ring.data->values;
    const auto current = static_cast<int32_t>(frameCounter % length);
    zeroFloats(s, static_cast<int32_t>(frameSize));
    copyFloats(frame, slots + current * frameSize, static_cast<int32_t>(frameSize));
    // h = 0 is the oldest frame, in the slot after the current one; h = H - 1 is the current frame. The
    // slots run in two stretches: after the current slot to the end, then from slot 0 to the current one.
    const float* weights = historyWeights.values();
    const int32_t older = length - 1 - current;
    for (int32_t f = 0; f < numBins_; ++f) {
        const ptrdiff_t bin = ptrdiff_t{f} * channels;
        if (older > 0)
            kernels::addRowProducts(weights, channels, slots + (current + 1) * frameSize + bin, frameSize, older,
                                    s + bin, channels);
        kernels::addRowProducts(weights + ptrdiff_t{older} * channels, channels, slots + bin, frameSize,
                                current + 1, s + bin, channels);
    }
}

template <typename T>
void SelfAttentionLayer<T>::reset() {
    if (ring.data) ring.zero();
    frameCounter = 0;
}

template <typename T>
int SelfAttentionLayer<T>::latencyFrames(int scale) {
    // Each held-back frame stands for scale model frames. A negative delay silences the layer, so no
    // frame's delay is measured through it; that answer stays the plain sum.
    const int64_t own = delay > 0 ? int64_t{scale} * delay : delay;
    const int64_t latency = int64_t{this->consumersLatency(scale)} + own;
    return static_cast<int>(std::clamp<int64_t>(latency, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The first `delay` frames are computed and dropped; a negative delay hands no frame on. Held back, frames
// go on one at a time through one frame's block; otherwise as the tensor they came in.
template <typename T>
TimeStep SelfAttentionLayer<T>::timeStep() const {
    return {.skippedIn = std::max(delay, 0),
            .silent = delay < 0,
            .handling = delay > 0 ? FrameHandling::oneByOne : FrameHandling::whole};
}

namespace {

// Weighing reads each bin's channels from every slot of the ring in turn: one memory stream a slot. Once the
// ring lies far past the last cache level (between kRingInCacheFloats and kRingInMemoryFloats floats it goes
// from all in it to all out) and its slots outnumber the streams the prefetchers follow (from
// kFollowedStreams to kUnfollowedStreams), each run waits on memory: up to kUnfollowedReadCost more a float
// than readCost's (SelfAttention/History256R4096xC64 against /History64R4096xC64 and /History256R1024xC16).
constexpr int64_t kRingInCacheFloats = int64_t{1} << 22;
constexpr int64_t kRingInMemoryFloats = int64_t{1} << 24;
constexpr int64_t kFollowedStreams = 16;
constexpr int64_t kUnfollowedStreams = 256;
constexpr int64_t kUnfollowedReadCost = 48;

int64_t unfollowedReadCost(int64_t ringFloats, int64_t slots) {
    const double share = shareBetween(ringFloats, kRingInCacheFloats, kRingInMemoryFloats) *
                         shareBetween(slots, kFollowedStreams, kUnfollowedStreams);
    return cappedScale(ringFloats, static_cast<double>(kUnfollowedReadCost) * share);
}

// The mix runs a tile of bins over a panel of kChannelMixPanel output channels at a time, all its lanes
// whatever the channels: a multiply-add a bin for every float of the packed mix, and kMixPanelRowCost for
// starting and storing a bin's row of each panel (SelfAttention on one to 33 channels, against 64).
constexpr int64_t kMixPanelRowCost = 128;

int64_t mixWork(int64_t bins, int32_t channels) {
    const int64_t panels = ceilDivide(channels, kernels::kChannelMixPanel);
    return cappedProduct(bins, cappedSum(kernels::channelMixPackedSize(channels), cappedProduct(panels, kMixPanelRowCost)));
}

}  // namespace

// Every frame that comes in weighs its history and mixes every channel, whether it goes on or not. Weighing
// copies the frame into the ring and reads the whole history, bin by bin across its frames, two vector calls
// a bin. The weights sit as read, the mix packed besides.
template <typename T>
FrameFlow SelfAttentionLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty() || !inputs.front().passes()) return {};
    const FrameFlow& in = inputs.front();
    if (in.rows != numBins_ || in.columns != numChannels_) return {};
    cost.perFrameIn.addWork(mixWork(in.rows, numChannels_));
    // The packed mix is read whole for every frame, however few bins share it.
    cost.perFrameIn.addReads(kernels::channelMixPackedSize(numChannels_), ReadPattern::inOrder);
    if (historyLength_ > 0) {
        const int64_t history = cappedProduct(in.values(), historyLength_);
        cost.perFrameIn.addWork(history);
        cost.perFrameIn.addReads(history, ReadPattern::scattered);
        cost.perFrameIn.addWork(unfollowedReadCost(history, historyLength_));
        cost.perFrameIn.addWork(cappedProduct(in.rows, 2, kVectorCallCost));
        addFrameCopy(cost.perFrameIn, cappedProduct(in.values(), 2));
    }
    cost.addState(cappedProduct(in.values(), cappedSum(historyLength_, 1)));
    cost.addWeights(cappedSum(cappedSum(mixWeights.numElements(), bias.numElements()),
                              historyLength_ > 0 ? historyWeights.numElements() : 0));
    cost.addState(kernels::channelMixPackedSize(numChannels_));
    addFramePasses(cost.perFrameIn, in, 1);
    return in;
}

template class SelfAttentionLayer<float>;

namespace {

[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::SelfAttention, makeLayer<SelfAttentionLayer<float>>);

}  // namespace

}  // namespace tarvo
