/*
 * Implements the sample blocks and the copy-on-write handles of the signal types. Each block is
 * one aligned allocation whose channels are padded to a stride of whole 64-byte lines. Handles
 * share a block through SharedBlock, and every write path (getChannelPointer, fill, the in-place
 * operators) goes through makeUnique, so a shared block is copied before it changes. The
 * arithmetic operators build fresh outputs, and requireCovers refuses a second operand too small
 * for the first. The templates are instantiated here for float and std::complex<float> only.
 */
#include "core/Signal.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/VectorArithmetic.h"
#include "platform/Memory.h"

namespace tarvo {

namespace {

void copyElements(const float* src, float* dst, int32_t n) { copyFloats(src, dst, n); }
void copyElements(const Complex32* src, Complex32* dst, int32_t n) { copyComplex(src, dst, n); }
void fillElements(float value, float* dst, int32_t n) { fillFloats(value, dst, n); }
void fillElements(Complex32 value, Complex32* dst, int32_t n) { fillComplex(value, dst, n); }

template <typename T>
T* allocateSamples(int32_t numChannels, int32_t stride) {
    if (numChannels < 0 || stride < 0) throw std::invalid_argument("signal: negative channel or sample count");
    // The byte count must fit int32 because that is what alignedMalloc takes; for
    // std::complex<float> that allows at most 268435455 elements.
    const int64_t elements = int64_t{stride} * numChannels;
    if (elements > std::numeric_limits<int32_t>::max() / int64_t{sizeof(T)})
        throw std::length_error("signal: block too large");
    return static_cast<T*>(platform::alignedMalloc(static_cast<int32_t>(elements * int64_t{sizeof(T)})));
}

[[noreturn]] void refuse(const char* operation, const char* what) {
    throw std::invalid_argument(std::string("signal ") + operation + ": " + what);
}

}  // namespace

template <typename T>
int32_t SignalData<T>::strideFor(int32_t numSamples) {
    // k is the number of elements in 64 bytes: 16 floats or 8 complex values. 100 float samples
    // round up to a stride of 112, and 0 stays 0.
    constexpr int64_t k = 64 / sizeof(T);
    const int64_t stride = (int64_t{numSamples} + k - 1) / k * k;
    if (stride > std::numeric_limits<int32_t>::max()) throw std::length_error("signal: block too large");
    return static_cast<int32_t>(stride);
}

// Members are initialised in declaration order, and stride is declared before samples, so
// allocateSamples receives the stride already computed.
template <typename T>
SignalData<T>::SignalData(int32_t channels, int32_t samples)
    : numSamples(samples),
      numChannels(channels),
      stride(strideFor(samples)),
      samples(allocateSamples<T>(channels, stride)) {}

template <typename T>
SignalData<T>::~SignalData() {
    platform::alignedFree(samples);
}

template <typename T>
SignalHandle<T>::SignalHandle(int32_t channels, int32_t samples)
    : numChannels(channels), numSamples(samples), data(SharedBlock<SignalData<T>>::make(channels, samples)) {}

// Counts below the block's are allowed, so a handle can cover only part of its block; counts above
// it are refused.
template <typename T>
SignalHandle<T>::SignalHandle(int32_t channels, int32_t samples, SharedBlock<SignalData<T>> block)
    : numChannels(channels), numSamples(samples), data(std::move(block)) {
    // The operations trust the handle's counts, so they must not reach past the block.
    if (data && (channels > data->numChannels || samples > data->numSamples))
        refuse("constructor", "counts larger than the block");
}

// Counts and block travel together, so a reused moved-from variable behaves as the empty signal.
template <typename T>
SignalHandle<T>::SignalHandle(SignalHandle&& other) noexcept
    : numChannels(std::exchange(other.numChannels, 0)),
      numSamples(std::exchange(other.numSamples, 0)),
      data(std::move(other.data)) {}

template <typename T>
SignalHandle<T>& SignalHandle<T>::operator=(SignalHandle&& other) noexcept {
    // Without this check a self-move would zero the counts while keeping the block.
    if (this == &other) return *this;
    numChannels = std::exchange(other.numChannels, 0);
    numSamples = std::exchange(other.numSamples, 0);
    data = std::move(other.data);
    return *this;
}

template <typename T>
void SignalHandle<T>::makeUnique() {
    if (!data || data.isSoleOwner()) return;
    // The copy is sized from the block's own counts rather than the handle's and takes every
    // channel's padding too, so a handle over part of a block keeps its room.
    auto copy = SharedBlock<SignalData<T>>::make(data->numChannels, data->numSamples);
    copyElements(data->samples, copy->samples, data->stride * data->numChannels);
    data = std::move(copy);
}

template <typename T>
T* SignalHandle<T>::getChannelPointer(int32_t channel) {
    // Checked against the block's channel count. makeUnique runs before the address is taken, so
    // the pointer is into a block this handle owns alone.
    if (!data || channel < 0 || channel >= data->numChannels) refuse("getChannelPointer", "no such channel");
    makeUnique();
    return data->samples + int64_t{channel} * data->stride;
}

template <typename T>
const T* SignalHandle<T>::channel(int32_t channel) const {
    if (!data || channel < 0 || channel >= data->numChannels) refuse("channel", "no such channel");
    // No makeUnique here: the pointer may be into a block other handles share, which is why it is
    // only handed out as const.
    return data->samples + int64_t{channel} * data->stride;
}

template <typename T>
void SignalHandle<T>::fill(T value, int32_t from, int32_t to, int32_t channel) {
    // to = -1 means the handle's end and channel = -1 means every channel; for example, fill(0,
    // 10, 20, 1) writes samples 10 to 19 of channel 1. An empty range is accepted on any signal,
    // even one with no block.
    if (to == -1) to = numSamples;
    const int32_t first = channel == -1 ? 0 : channel;
    const int32_t last = channel == -1 ? numChannels - 1 : channel;
    if (channel != -1 && (channel < 0 || channel >= numChannels)) refuse("fill", "no such channel");
    if (to > from && (!data || from < 0 || to > numSamples)) refuse("fill", "range outside the signal");
    for (int32_t c = first; c <= last; ++c) {
        // Only the first pass can copy; after it this handle owns the block alone and makeUnique
        // returns at once.
        makeUnique();
        if (to - from > 0) fillElements(value, data->samples + int64_t{c} * data->stride + from, to - from);
    }
}

template <typename T>
void SignalHandle<T>::requireCovers(const SignalHandle& other, const char* operation) const {
    // An empty shape reads nothing, so any operand passes; otherwise the operand needs at least
    // this signal's channels and samples.
    if (numSamples <= 0 || numChannels <= 0) return;
    if (!other.data || !data || other.numChannels < numChannels || other.numSamples < numSamples)
        refuse(operation, "operand smaller than this signal");
}

template class SignalData<float>;
template class SignalData<std::complex<float>>;
template class SignalHandle<float>;
template class SignalHandle<std::complex<float>>;

// ---- Signal32 ----

Signal32::Signal32(int32_t channels, int32_t samples, float value) : SignalHandle(channels, samples) {
    // Covers the handle's whole range, since a fresh block's contents are undefined.
    fill(value, 0, -1, -1);
}

Signal32 Signal32::operator*(const Signal32& other) const {
    requireCovers(other, "operator*");
    Signal32 out(numChannels, numSamples);
    for (int32_t c = 0; c < numChannels; ++c)
        multiplyFloats(other.channel(c), channel(c), out.getChannelPointer(c), numSamples);
    return out;
}

Signal32 Signal32::operator*(float value) const {
    Signal32 out(numChannels, numSamples);
    for (int32_t c = 0; c < numChannels; ++c)
        multiplyConstant(channel(c), value, out.getChannelPointer(c), numSamples);
    return out;
}

Signal32& Signal32::operator/=(const Signal32& other) {
    requireCovers(other, "operator/=");
    for (int32_t c = 0; c < numChannels; ++c) {
        float* target = getChannelPointer(c);
        divideFloats(other.channel(c), target, target, numSamples);
    }
    return *this;
}

Signal32 Signal32::replicateFirstChannel(int32_t count) const {
    // A count of 0 or 1 returns this signal itself, sharing its block and keeping all its
    // channels.
    if (count <= 1) return *this;
    if (!data || numChannels < 1) refuse("replicateFirstChannel", "no first channel");
    Signal32 out(count, numSamples);
    for (int32_t c = 0; c < count; ++c) copyFloats(channel(0), out.getChannelPointer(c), numSamples);
    return out;
}

void Signal32::writeAt(int32_t offset, const Signal32& source) {
    if (source.isEmpty()) return;
    // A signal with no channels takes nothing and checks nothing. The sum is taken in 64 bits:
    // offset 100 with 64 source samples needs at least 164 samples here.
    if (numChannels > 0 && (source.numChannels < numChannels || offset < 0 ||
                            int64_t{offset} + source.numSamples > numSamples))
        refuse("writeAt", "source outside this signal");
    for (int32_t c = 0; c < numChannels; ++c)
        copyFloats(source.channel(c), getChannelPointer(c) + offset, source.numSamples);
}

void Signal32::readAt(int32_t offset, Signal32& destination) const {
    const int32_t count = destination.numSamples;
    // Only this signal's channels are copied, destination.numSamples samples each; any extra
    // destination channels are left as they were.
    if (numChannels > 0 && (!destination.data || destination.numChannels < numChannels || offset < 0 ||
                            int64_t{offset} + count > numSamples))
        refuse("readAt", "range outside this signal or destination too small");
    for (int32_t c = 0; c < numChannels; ++c)
        copyFloats(channel(c) + offset, destination.getChannelPointer(c), count);
}

// ---- ComplexSignal32 ----

SharedBlock<SignalData<std::complex<float>>> makeComplexSignal32Data(int32_t numChannels, int32_t numSamples) {
    return SharedBlock<SignalData<std::complex<float>>>::make(numChannels, numSamples);
}

ComplexSignal32 ComplexSignal32::operator*(std::complex<float> value) const {
    ComplexSignal32 out(numChannels, numSamples);
    for (int32_t c = 0; c < numChannels; ++c)
        multiplyComplexConstant(channel(c), value, out.getChannelPointer(c), numSamples);
    return out;
}

// Taking other by value copies only the handle, so its block is shared rather than duplicated.
ComplexSignal32 ComplexSignal32::operator-(ComplexSignal32 other) const {
    requireCovers(other, "operator-");
    ComplexSignal32 out(numChannels, numSamples);
    for (int32_t c = 0; c < numChannels; ++c)
        subtractComplex(other.channel(c), channel(c), out.getChannelPointer(c), numSamples);
    return out;
}

ComplexSignal32& ComplexSignal32::operator*=(const ComplexSignal32& other) {
    requireCovers(other, "operator*=");
    for (int32_t c = 0; c < numChannels; ++c) {
        Complex32* target = getChannelPointer(c);
        multiplyComplex(other.channel(c), target, target, numSamples);
    }
    return *this;
}

ComplexSignal32& ComplexSignal32::operator+=(const ComplexSignal32& other) {
    // An empty accumulator adopts other's block by sharing it; a later write copies it through
    // makeUnique while other still shares it, so other is left unchanged.
    if (isEmpty()) {
        *this = other;
        return *this;
    }
    requireCovers(other, "operator+=");
    for (int32_t c = 0; c < numChannels; ++c) {
        Complex32* target = getChannelPointer(c);
        addComplex(other.channel(c), target, target, numSamples);
    }
    return *this;
}

Signal32 ComplexSignal32::magnitude() const {
    Signal32 out(numChannels, numSamples);
    for (int32_t c = 0; c < numChannels; ++c) magnitudeComplex(channel(c), out.getChannelPointer(c), numSamples);
    return out;
}

Signal32 ComplexSignal32::phase() const {
    Signal32 out(numChannels, numSamples);
    for (int32_t c = 0; c < numChannels; ++c) phaseComplex(channel(c), out.getChannelPointer(c), numSamples);
    return out;
}

ComplexSignal32 ComplexSignal32::fromPolar(const Signal32& magnitude, const Signal32& phase) {
    if (magnitude.numSamples > 0 && magnitude.numChannels > 0 &&
        (!phase.data || phase.numChannels < magnitude.numChannels || phase.numSamples < magnitude.numSamples))
        refuse("fromPolar", "phase smaller than magnitude");
    ComplexSignal32 out(magnitude.numChannels, magnitude.numSamples);
    for (int32_t c = 0; c < magnitude.numChannels; ++c)
        polarToComplex(magnitude.channel(c), phase.channel(c), out.getChannelPointer(c), magnitude.numSamples);
    return out;
}

ComplexSignal32 ComplexSignal32::sumChannels(const ComplexSignal32& in) {
    if (!in.data || in.numChannels < 1) refuse("sumChannels", "no channel to sum");
    ComplexSignal32 out(1, in.numSamples);
    Complex32* sum = out.getChannelPointer(0);
    // Channel 0 is copied into the single output channel, and each further channel is added onto
    // it.
    copyComplex(in.channel(0), sum, in.numSamples);
    for (int32_t c = 1; c < in.numChannels; ++c) addComplex(in.channel(c), sum, sum, in.numSamples);
    return out;
}

}  // namespace tarvo
