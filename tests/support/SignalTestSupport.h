/*
 * signalOf sizes a signal from the channel count and the first vector's length, then copies each
 * vector into its channel; makeSignal and makeComplexSignal fix the signal type, and channelValues
 * copies one channel's numSamples values back out.
 */
#pragma once
// For unit tests: signals built from and read back into plain vectors, one vector per channel.

#include <complex>
#include <cstdint>
#include <vector>

#include "core/Signal.h"

namespace tarvo::test {

template <typename S, typename T>
S signalOf(const std::vector<std::vector<T>>& channels) {
    // at(0) throws std::out_of_range when no channel is given.
    S signal(static_cast<int32_t>(channels.size()), static_cast<int32_t>(channels.at(0).size()));
    for (size_t c = 0; c < channels.size(); ++c) {
        T* dst = signal.getChannelPointer(static_cast<int32_t>(c));
        for (size_t i = 0; i < channels[c].size(); ++i) dst[i] = channels[c][i];
    }
    return signal;
}

inline Signal32 makeSignal(const std::vector<std::vector<float>>& channels) { return signalOf<Signal32>(channels); }

inline ComplexSignal32 makeComplexSignal(const std::vector<std::vector<std::complex<float>>>& channels) {
    return signalOf<ComplexSignal32>(channels);
}

template <typename T>
std::vector<T> channelValues(const SignalHandle<T>& signal, int32_t channel) {
    const T* values = signal.channel(channel);
    // The copy has numSamples values, starting at the channel's pointer.
    return std::vector<T>(values, values + signal.numSamples);
}

}  // namespace tarvo::test
