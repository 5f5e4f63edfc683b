/*
 * Checks FourierTransform against hand-computed and randomly filled inputs. Real forward
 * transforms return N / 2 + 1 bins per channel, and the unscaled inverse returns N times the
 * original samples. The transform plans for one power-of-two size at a time. It keeps the plan
 * while the size holds, replans when it changes, and refuses sizes it cannot plan without leaving
 * a plan behind. The window helpers are checked against the offset Hann formula 0.5 - 0.5 cos(2 pi
 * (i + 0.5) / N) and its square root.
 */
#include "core/FourierTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <complex>
#include <stdexcept>
#include <vector>

#include "RandomValues.h"
#include "SignalTestSupport.h"

namespace tarvo {
namespace {

using test::channelValues;
using test::makeSignal;
using test::randomValues;

using Complex32 = std::complex<float>;

TEST(FourierTransformTest, FloorLog2CountsHalvings) {
    struct Case {
        int32_t n, expected;
    };
    // Zero and negative inputs give 0; INT32_MAX lies below 2^31, so it gives 30.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 1}, Case{1023, 9}, Case{1024, 10},
                          Case{65536, 16}, Case{INT32_MAX, 30}, Case{-1, 0}, Case{INT32_MIN, 0}})
        EXPECT_EQ(floorLog2(c.n), c.expected) << "n = " << c.n;
}

TEST(FourierTransformTest, SmallTransformsAreExact) {
    FourierTransform fft;
    // A 4-point real transform gives 4 / 2 + 1 = 3 bins, and a unit impulse has a flat spectrum of
    // 1.
    const ComplexSignal32 impulse = fft.forward(makeSignal({{1, 0, 0, 0}}));
    EXPECT_EQ(channelValues(impulse, 0), (std::vector<Complex32>{{1, 0}, {1, 0}, {1, 0}}));

    const ComplexSignal32 constant = fft.forward(makeSignal({{1, 1, 1, 1}}));
    EXPECT_EQ(channelValues(constant, 0), (std::vector<Complex32>{{4, 0}, {0, 0}, {0, 0}}));

    // The inverse is unscaled: bin 0 holds 4, so each of the 4 output samples is 4, which is N
    // times the input.
    const Signal32 back = fft.inverse(constant);
    EXPECT_EQ(back.numChannels, 1);
    EXPECT_EQ(channelValues(back, 0), (std::vector<float>{4, 4, 4, 4}));

    // A cosine at bin 1 of 8 points: bins 1 and N - 1 share its energy, 4 each.
    FourierTransform eight;
    // h is cos(pi / 4), so the 8 samples are cos(2 pi i / 8). Only bins 0 to 4 are returned, so
    // bin N - 1 is never seen here.
    const float h = static_cast<float>(std::sqrt(0.5));
    const ComplexSignal32 cosine = eight.forward(makeSignal({{1, h, 0, -h, -1, -h, 0, h}}));
    const auto bins = channelValues(cosine, 0);
    ASSERT_EQ(bins.size(), 5u);
    for (int32_t k = 0; k < 5; ++k) {
        EXPECT_NEAR(bins[k].real(), k == 1 ? 4.0f : 0.0f, 1e-6f) << "bin " << k;
        EXPECT_NEAR(bins[k].imag(), 0.0f, 1e-6f) << "bin " << k;
    }
}

TEST(FourierTransformTest, PlansAgainOnlyWhenTheSizeChanges) {
    FourierTransform fft;
    // The fields are read directly: there is no plan and the size is 0 before the first call.
    EXPECT_EQ(fft.realSpec, nullptr);
    EXPECT_EQ(fft.size, 0);

    fft.forward(makeSignal({randomValues(4, 1)}));
    EXPECT_EQ(fft.size, 4);
    EXPECT_EQ(fft.order, 2);

    const ComplexSignal32 spectrum = fft.forward(makeSignal({randomValues(8, 2)}));
    EXPECT_EQ(fft.size, 8);
    EXPECT_EQ(fft.order, 3);
    // Recorded so the inverse at the same size can be shown to reuse this plan rather than build a
    // new one.
    const platform::RealFft* plan = fft.realSpec.get();

    const Signal32 eight = fft.inverse(spectrum);
    EXPECT_EQ(eight.numSamples, 8);
    EXPECT_EQ(fft.realSpec.get(), plan);

    // Going back to 4 samples replans, and the constant round trip again gives N times the input.
    const Signal32 four = fft.inverse(fft.forward(makeSignal({{1, 1, 1, 1}})));
    EXPECT_EQ(fft.size, 4);
    EXPECT_EQ(channelValues(four, 0), (std::vector<float>{4, 4, 4, 4}));

    // release drops the plan and the work buffer and resets the size, returning to the unplanned
    // state.
    fft.release();
    EXPECT_EQ(fft.realSpec, nullptr);
    EXPECT_EQ(fft.workBuffer, nullptr);
    EXPECT_EQ(fft.size, 0);
}

TEST(FourierTransformTest, ChannelsAreTransformedIndependently) {
    const auto left = randomValues(256, 3);
    const auto right = randomValues(256, 4);
    FourierTransform stereo, mono;
    const ComplexSignal32 spectrum = stereo.forward(makeSignal({left, right}));
    ASSERT_EQ(spectrum.numChannels, 2);
    // 256 samples give 256 / 2 + 1 = 129 bins; each stereo channel must equal, bit for bit, a mono
    // transform of the same samples.
    ASSERT_EQ(spectrum.numSamples, 129);
    EXPECT_EQ(channelValues(spectrum, 0), channelValues(mono.forward(makeSignal({left})), 0));
    EXPECT_EQ(channelValues(spectrum, 1), channelValues(mono.forward(makeSignal({right})), 0));

    const Signal32 back = stereo.inverse(spectrum);
    ASSERT_EQ(back.numChannels, 2);
    ASSERT_EQ(back.numSamples, 256);
    for (int32_t i = 0; i < 256; ++i) {
        // The round trip scales by N = 256, so the tolerance applies to values up to 256 times the
        // input.
        EXPECT_NEAR(back.channel(0)[i], 256.0f * left[i], 1e-3f);
        EXPECT_NEAR(back.channel(1)[i], 256.0f * right[i], 1e-3f);
    }
}

TEST(FourierTransformTest, InverseLeavesItsInputUntouched) {
    FourierTransform fft;
    const ComplexSignal32 spectrum = fft.forward(makeSignal({randomValues(64, 5)}));
    const auto before = channelValues(spectrum, 0);
    // The copy shares the spectrum's block, so any write by inverse into its input would show up
    // in spectrum.
    const ComplexSignal32 shared = spectrum;
    fft.inverse(shared);
    EXPECT_EQ(channelValues(spectrum, 0), before);
}

TEST(FourierTransformTest, RefusesSizesWithoutAPlan) {
    FourierTransform fft;
    // 6 is not a power of two, 1 and 0 samples are too short, 2 * kMaxSize is past the limit and
    // kMaxSize - 1 is not a power of two.
    EXPECT_THROW(fft.forward(makeSignal({randomValues(6, 6)})), std::invalid_argument);
    EXPECT_THROW(fft.forward(makeSignal({{1}})), std::invalid_argument);
    EXPECT_THROW(fft.forward(Signal32(1, 0)), std::invalid_argument);
    EXPECT_THROW(fft.forward(Signal32(1, 2 * FourierTransform::kMaxSize)), std::invalid_argument);
    EXPECT_THROW(fft.forward(Signal32(1, FourierTransform::kMaxSize - 1)), std::invalid_argument);
    // A spectrum of B bins implies 2 * (B - 1) samples, so 1 bin means 0 samples and 4 bins mean
    // 6.
    EXPECT_THROW(fft.inverse(ComplexSignal32(1, 1)), std::invalid_argument);
    EXPECT_THROW(fft.inverse(ComplexSignal32(1, 4)), std::invalid_argument);  // 6 samples
    // None of the refused sizes leaves a plan behind.
    EXPECT_EQ(fft.realSpec, nullptr);
}

TEST(FourierTransformTest, PlansTheLargestSize) {
    FourierTransform fft;
    // kMaxSize is 2^20 samples, so the order is 20.
    fft.setup(FourierTransform::kMaxSize);
    EXPECT_EQ(fft.size, 1 << 20);
    EXPECT_EQ(fft.order, 20);
}

TEST(FourierTransformTest, WindowsOfFourSamples) {
    // Each value is 0.5 - 0.5 cos(2 pi (i + 0.5) / 4) as a float; for i = 0 that is 0.5 - 0.5
    // cos(pi / 4), about 0.1464. The sqrt window holds their square roots, and both are compared
    // exactly.
    const std::vector<float> hann{0.1464466154575348f, 0.8535534143447876f, 0.8535534143447876f,
                                  0.1464466154575348f};
    const std::vector<float> sqrtHann{0.3826834261417389f, 0.9238795042037964f, 0.9238795042037964f,
                                      0.3826834261417389f};
    EXPECT_EQ(channelValues(makeHannWindow(1, 4), 0), hann);
    EXPECT_EQ(channelValues(makeSqrtHannWindow(1, 4), 0), sqrtHann);
}

TEST(FourierTransformTest, WindowShapeAndChannels) {
    const int32_t length = 512;
    const Signal32 hann = makeHannWindow(3, length);
    const Signal32 root = makeSqrtHannWindow(3, length);
    ASSERT_EQ(hann.numChannels, 3);
    ASSERT_EQ(hann.numSamples, length);
    for (int32_t c = 1; c < 3; ++c) {
        EXPECT_EQ(channelValues(hann, c), channelValues(hann, 0));
        EXPECT_EQ(channelValues(root, c), channelValues(root, 0));
    }
    const float* w = hann.channel(0);
    // The half-sample offset keeps both end samples above zero and makes the window symmetric. For
    // N = 512, peak sample 255 sits at cos(pi * 511 / 512), so it is within 1e-4 of 1.
    EXPECT_GT(w[0], 0.0f);
    EXPECT_GT(w[length - 1], 0.0f);
    EXPECT_NEAR(w[length / 2 - 1], 1.0f, 1e-4f);
    for (int32_t i = 0; i < length; ++i) {
        const double expected = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / length);
        EXPECT_NEAR(w[i], expected, 1e-7) << i;
        EXPECT_NEAR(root.channel(0)[i], std::sqrt(expected), 1e-7) << i;
        EXPECT_NEAR(w[i], w[length - 1 - i], 1e-7) << i;
    }
    // A zero length gives a window with zero samples instead of throwing.
    EXPECT_EQ(makeHannWindow(2, 0).numSamples, 0);
    EXPECT_EQ(makeSqrtHannWindow(1, 0).numSamples, 0);
}

}  // namespace
}  // namespace tarvo
