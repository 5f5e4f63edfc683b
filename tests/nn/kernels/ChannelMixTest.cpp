/*
 * Checks that every channel-mix kernel the CPU can run gives exactly the same floats as
 * `fusedReference`, a scalar loop that fuses one product per input channel onto a start value.
 * Weights go through `packChannelMix` into panels before any kernel sees them. `kPaths` names each
 * path's kernel so it can be called directly. The dispatch test instead switches the active path
 * with `ScopedCpuPath` and calls `channelMix`. The packing test checks the panel layout and its
 * zero padding.
 */
#include "RoundedOnce.h"
#include "nn/kernels/ChannelMix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "RandomValues.h"
#include "platform/CpuPath.h"

namespace tarvo::kernels {
namespace {

using platform::CpuPath;
using MixFunction = void (*)(const float*, const float*, const float*, float*, int32_t, int32_t);

// Pairs a CPU path with its kernel, so that path's code can be tested without going through
// dispatch.
struct Path {
    CpuPath path;
    MixFunction mix;
};

// Each entry runs only when `cpuSupports` reports the path, so a machine without AVX-512 still
// tests the other two.
const Path kPaths[] = {
    {CpuPath::portable, channelMixPortable},
    {CpuPath::avx2Fma, channelMixAvx2},
    {CpuPath::avx512, channelMixAvx512},
};

// Each output starts from its start value and fuses one term per input channel, in ascending order.
std::vector<float> fusedReference(const std::vector<float>& source, const std::vector<float>& weights,
                                  const std::vector<float>& start, int32_t bins, int32_t channels) {
    // Values are laid out bin by bin, with channels inside each bin, and weights have one row per
    // input channel. For channels = 3, bin 1, output 2: start[5] is fused with source[3..5]
    // against weights[2], [5] and [8].
    std::vector<float> out(start.size());
    for (int32_t f = 0; f < bins; ++f)
        for (int32_t co = 0; co < channels; ++co) {
            float acc = start[f * channels + co];
            for (int32_t ci = 0; ci < channels; ++ci)
                acc = test::roundedOnce(source[f * channels + ci], weights[ci * channels + co], acc);
            out[f * channels + co] = acc;
        }
    return out;
}

// The buffer is sized by `channelMixPackedSize`; for 33 channels that is two whole panels (see the
// packing test).
std::vector<float> packed(const std::vector<float>& weights, int32_t channels) {
    std::vector<float> out(static_cast<size_t>(channelMixPackedSize(channels)));
    packChannelMix(weights.data(), channels, out.data());
    return out;
}

// Bin counts around the tile heights (4, 6, 12) and channel counts around the vector widths and the panel.
TEST(ChannelMix, EveryPathMatchesTheFusedReferenceBitForBit) {
    struct Case {
        int32_t bins, channels;
    };
    const Case cases[] = {{1, 1}, {3, 5}, {7, 8}, {12, 16}, {13, 17}, {25, 31}, {6, 32}, {11, 33}, {24, 48}, {5, 70}, {128, 128}};
    for (const Case& c : cases) {
        // `frame` is the length of source, start and out alike.
        const size_t frame = size_t(c.bins) * c.channels;
        // Different seeds give the three inputs different values. Only the source is given the
        // range -2 to 2.
        const auto source = test::randomValues(frame, 1, -2.0f, 2.0f);
        const auto weights = test::randomValues(size_t(c.channels) * c.channels, 2);
        const auto start = test::randomValues(frame, 3);
        const auto expected = fusedReference(source, weights, start, c.bins, c.channels);
        const auto panels = packed(weights, c.channels);
        for (const Path& p : kPaths) {
            if (!platform::cpuSupports(p.path)) continue;
            SCOPED_TRACE(testing::Message() << platform::cpuPathName(p.path) << " F " << c.bins << " Ch " << c.channels);
            // Exactly sized buffers: a read or write past a row's end shows under AddressSanitizer.
            std::vector<float> out(frame, -7.0f);
            // `out` starts at -7, so any element the kernel never writes fails the comparison.
            p.mix(source.data(), panels.data(), start.data(), out.data(), c.bins, c.channels);
            EXPECT_EQ(expected, out);
            // This time start and out are the same buffer, so a kernel must still match when it
            // overwrites the start values it reads.
            std::vector<float> inPlace = start;
            p.mix(source.data(), panels.data(), inPlace.data(), inPlace.data(), c.bins, c.channels);
            EXPECT_EQ(expected, inPlace);
        }
    }
}

// There are 19 channels, which fill no whole 8- or 16-wide vector. `ScopedCpuPath` makes each
// supported path active in turn for `channelMix`.
TEST(ChannelMix, DispatchRunsTheActivePath) {
    const int32_t bins = 5, channels = 19;
    const auto source = test::randomValues(size_t(bins) * channels, 4);
    const auto weights = test::randomValues(size_t(channels) * channels, 5);
    const auto start = test::randomValues(size_t(bins) * channels, 6);
    const auto panels = packed(weights, channels);
    const auto expected = fusedReference(source, weights, start, bins, channels);
    for (CpuPath path : platform::supportedCpuPaths()) {
        platform::ScopedCpuPath scoped(path);
        std::vector<float> out(expected.size());
        channelMix(source.data(), panels.data(), start.data(), out.data(), bins, channels);
        EXPECT_EQ(expected, out) << platform::cpuPathName(path);
    }
}

TEST(ChannelMix, PackingPadsThePanelsWithZeros) {
    const int32_t channels = 33;  // two panels, the second holding one channel
    std::vector<float> weights(size_t(channels) * channels);
    // The values 1, 2, 3 and so on are nonzero and exact in float, so any of them landing in a
    // padding slot can't be mistaken for the zero expected there.
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i + 1);
    const auto panels = packed(weights, channels);
    // The packed size is two panels, each panel-wide, times 33 input-channel rows.
    ASSERT_EQ(size_t(2 * kChannelMixPanel * channels), panels.size());
    for (int32_t ci = 0; ci < channels; ++ci)
        for (int32_t k = 0; k < 2 * kChannelMixPanel; ++k) {
            // Output channel k sits at slot k across the two panels, so co equals k. Within a
            // panel, each input channel has a row of panel width. Any co of 33 or more is padding
            // and must read 0.
            const int32_t panel = k / kChannelMixPanel, co = k;
            const float value = panels[size_t(panel) * kChannelMixPanel * channels + size_t(ci) * kChannelMixPanel +
                                       k % kChannelMixPanel];
            EXPECT_EQ(co < channels ? weights[size_t(ci) * channels + co] : 0.0f, value) << "ci " << ci << " co " << co;
        }
}

}  // namespace
}  // namespace tarvo::kernels
