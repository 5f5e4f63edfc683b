#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "core/SharedBlock.h"
#include "platform/RecyclingAllocator.h"

namespace tarvo {

// The shared sample block of a signal: channel c starts at samples + c * stride, on a 64-byte boundary.
template <typename T>
class SignalData {
public:
    SignalData(int32_t numChannels, int32_t numSamples);
    ~SignalData();
    SignalData(const SignalData&) = delete;
    SignalData& operator=(const SignalData&) = delete;

    static int32_t strideFor(int32_t numSamples);

    const int32_t numSamples;
    const int32_t numChannels;
    const int32_t stride;
    T* const samples;                     // null when stride * numChannels is 0; contents undefined when made
    // Filled on demand by the interleaving paths. Every fresh block of an audio call fills it once, so its
    // storage comes from the recycled blocks too.
    std::vector<T*, platform::RecyclingAllocator<T*>> channelPointers;
};

// A handle onto a shared block: copies share, and every writer takes a private copy first when the block
// is shared (copy-on-write). A moved-from handle is the empty signal.
template <typename T>
class SignalHandle {
public:
    int32_t numChannels = 0;
    int32_t numSamples = 0;
    SharedBlock<SignalData<T>> data;

    SignalHandle() = default;
    SignalHandle(int32_t channels, int32_t samples);
    SignalHandle(int32_t channels, int32_t samples, SharedBlock<SignalData<T>> block);
    SignalHandle(const SignalHandle&) = default;
    SignalHandle& operator=(const SignalHandle&) = default;
    SignalHandle(SignalHandle&& other) noexcept;
    SignalHandle& operator=(SignalHandle&& other) noexcept;

    bool isEmpty() const { return !data || numSamples == 0; }
    void makeUnique();
    T* getChannelPointer(int32_t channel);
    const T* channel(int32_t channel) const;  // read-only view, no copy-on-write
    void fill(T value, int32_t from = 0, int32_t to = -1, int32_t channel = -1);

protected:
    // Refuses a second operand too small for this signal's shape instead of reading past its block.
    void requireCovers(const SignalHandle& other, const char* operation) const;
};

class Signal32 : public SignalHandle<float> {
public:
    using SignalHandle::SignalHandle;
    Signal32(int32_t channels, int32_t samples, float value);

    Signal32 operator*(const Signal32& other) const;
    Signal32 operator*(float value) const;
    Signal32& operator/=(const Signal32& other);  // this / other
    Signal32 replicateFirstChannel(int32_t count) const;
    void writeAt(int32_t offset, const Signal32& source);
    void readAt(int32_t offset, Signal32& destination) const;
};

class ComplexSignal32 : public SignalHandle<std::complex<float>> {
public:
    using SignalHandle::SignalHandle;

    ComplexSignal32 operator*(std::complex<float> value) const;
    ComplexSignal32 operator-(ComplexSignal32 other) const;  // this - other
    ComplexSignal32& operator*=(const ComplexSignal32& other);
    ComplexSignal32& operator+=(const ComplexSignal32& other);
    Signal32 magnitude() const;
    Signal32 phase() const;
    static ComplexSignal32 fromPolar(const Signal32& magnitude, const Signal32& phase);
    static ComplexSignal32 sumChannels(const ComplexSignal32& in);
};

SharedBlock<SignalData<std::complex<float>>> makeComplexSignal32Data(int32_t numChannels, int32_t numSamples);

extern template class SignalData<float>;
extern template class SignalData<std::complex<float>>;
extern template class SignalHandle<float>;
extern template class SignalHandle<std::complex<float>>;

}  // namespace tarvo
