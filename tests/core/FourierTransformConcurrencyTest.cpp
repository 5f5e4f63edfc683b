/*
 * Runs a forward and inverse real FFT round trip on two threads at once, each with its own
 * FourierTransform, and requires both to give the same floats as a single-threaded reference run
 * on the same input. The comparison is exact vector equality, so any state leaking between
 * instances would show as a mismatch.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "RandomValues.h"
#include "core/FourierTransform.h"

namespace tarvo {
namespace {

Signal32 randomSignal(int32_t channels, int32_t n) {
    const std::vector<float> values = test::randomValues(static_cast<size_t>(channels) * n, 11);
    Signal32 signal(channels, n);
    for (int32_t c = 0; c < channels; ++c) {
        float* dst = signal.getChannelPointer(c);
        for (int32_t i = 0; i < n; ++i) dst[i] = values[static_cast<size_t>(c) * n + i];
    }
    return signal;
}

// Each repeat overwrites out, so only the last repeat is returned: channel 0 after the round trip,
// then channel 1's spectrum. A 1024-point input gives 1024 samples plus 2 * 513 floats.
std::vector<float> roundTrip(const Signal32& input, int32_t repeats) {
    FourierTransform fft;
    std::vector<float> out;
    for (int32_t r = 0; r < repeats; ++r) {
        const Signal32 back = fft.inverse(fft.forward(input));
        out.assign(back.channel(0), back.channel(0) + back.numSamples);
        const ComplexSignal32 spectrum = fft.forward(input);
        // Each complex bin is read as its real and imaginary float, so the spectrum adds 2 floats
        // per bin.
        const float* bins = reinterpret_cast<const float*>(spectrum.channel(1));
        out.insert(out.end(), bins, bins + 2 * spectrum.numSamples);
    }
    return out;
}

TEST(FourierTransformConcurrencyTest, TransformsOnTwoThreadsGiveTheSameBits) {
    for (const int32_t n : {1024, 4096}) {
        const Signal32 input = randomSignal(2, n);
        const std::vector<float> expected = roundTrip(input, 1);
        std::vector<float> first, second;
        // Both lambdas capture by reference; first and second are read only after both joins.
        std::thread a([&] { first = roundTrip(input, 50); });
        std::thread b([&] { second = roundTrip(input, 50); });
        a.join();
        b.join();
        EXPECT_EQ(first, expected) << "N = " << n;
        EXPECT_EQ(second, expected) << "N = " << n;
    }
}

}  // namespace
}  // namespace tarvo
