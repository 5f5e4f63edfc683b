/*
 * Checks how NeuralModel packs complex spectra into tensors and turns result tensors back into
 * spectra, using models with no layers so that what processFrame gives back is the packing
 * followed by the unpacking. Each test builds its model through passThroughModel, then calls
 * packInput, unpackOutput or processFrame and compares values exactly. Packing codes come from the
 * test names: 1 magnitude, 2 split-rectified, 4 real-imaginary, 6 banded, 5 refused as unknown.
 * The HighBand fixture covers frames longer than the model's bins, and the last test covers reset
 * and history.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "SignalTestSupport.h"

namespace tarvo::test {
namespace {

using Bin = std::complex<float>;

// A model file with no layers whose output source is "input": packed tensors come straight back out.
NeuralModel<float> passThroughModel(const PackingSpec& input, int channels, const PackingSpec& output) {
    ModelFile file;
    file.numInputChannels = channels;
    file.inputPacking = input;
    file.outputPacking = output;
    NeuralModel<float> model;
    // A file that fails to load still returns the model, but the test that built it then fails
    // here.
    EXPECT_TRUE(readModel(model, file));
    return model;
}

NeuralModel<float> passThroughModel(const PackingSpec& packing, int channels) {
    return passThroughModel(packing, channels, packing);
}

// Only std::runtime_error is caught; any other exception type escapes and fails the calling test.
std::string unknownPackingMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no std::runtime_error";
}

TEST(FrameInference, RealImaginaryPutsEachChannelInTwoColumns) {
    NeuralModel<float> model = passThroughModel({.code = 4, .count = 3}, 2);
    const ComplexSignal32 frame = makeComplexSignal({{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 10}, {11, 12}}});

    const Tensor packed = model.packInput({frame});
    // One frame, three bins, and two columns for each of the two channels.
    EXPECT_EQ((std::vector<int32_t>{1, 3, 4}), packed.shape);
    // Columns: re of channel 0, im of channel 0, re of channel 1, im of channel 1.
    EXPECT_EQ((std::vector<float>{1, 2, 7, 8, 3, 4, 9, 10, 5, 6, 11, 12}), valuesOf(packed));

    const std::vector<ComplexSignal32> out = model.processFrame(frame);
    ASSERT_EQ(1u, out.size());
    ASSERT_EQ(2, out[0].numChannels);
    EXPECT_EQ(channelValues(frame, 0), channelValues(out[0], 0));
    EXPECT_EQ(channelValues(frame, 1), channelValues(out[0], 1));
}

TEST(FrameInference, SplitRectifiedPacksFourPlanesBelowSplitThenMagnitudes) {
    NeuralModel<float> model = passThroughModel({.code = 2, .split = 2, .count = 3}, 1);
    // Four planes for each of the two bins below the split, plus three magnitudes: 2 * 4 + 3 = 11
    // rows.
    ASSERT_EQ(11, model.featureCount);
    const ComplexSignal32 frame = makeComplexSignal({{{-3, 4}, {6, -8}, {5, 12}, {0, -2}, {-8, 15}}});

    const Tensor packed = model.packInput({frame});
    EXPECT_EQ((std::vector<int32_t>{1, 11, 1}), packed.shape);
    // Per bin below the split: positive real, positive imaginary, negated negative real, negated
    // negative imaginary; (-3, 4) gives 0, 4, 3, 0. Above it, |(5, 12)| = 13, |(0, -2)| = 2 and
    // |(-8, 15)| = 17.
    EXPECT_EQ((std::vector<float>{0, 4, 3, 0, 6, 0, 0, 8, 13, 2, 17}), valuesOf(packed));

    // The planes give back the complex bins; above the split only the magnitude survives.
    const std::vector<ComplexSignal32> out = model.processFrame(frame);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ((std::vector<Bin>{{-3, 4}, {6, -8}, {13, 0}, {2, 0}, {17, 0}}), channelValues(out[0], 0));
}

TEST(FrameInference, BandedPacksBandMeansAboveSplit) {
    NeuralModel<float> model = passThroughModel({.code = 6, .split = 1, .count = 8, .band = 4}, 1);
    // One bin below the split plus 8 / 4 = 2 bands gives three rows.
    ASSERT_EQ(3, model.featureCount);
    const ComplexSignal32 frame =
        makeComplexSignal({{{7, -7}, {1, 4}, {2, 0}, {3, 0}, {6, 0}, {8, -4}, {8, 0}, {4, 0}, {4, 0}}});

    const Tensor packed = model.packInput({frame});
    EXPECT_EQ((std::vector<int32_t>{1, 3, 2}), packed.shape);
    // Bins 1 to 4 average to (12 / 4, 4 / 4) = (3, 1); bins 5 to 8 average to (24 / 4, -4 / 4) =
    // (6, -1).
    EXPECT_EQ((std::vector<float>{7, -7, 3, 1, 6, -1}), valuesOf(packed));
}

TEST(FrameInference, BandedUnpackingInterpolatesTowardsTheNextBand) {
    NeuralModel<float> model = passThroughModel({.code = 6, .split = 1, .count = 8, .band = 4}, 1);
    // Fill is off so that only the interpolated bins are compared.
    model.highBandFill = false;
    // Row 0 is bin 0 itself, rows 1 and 2 are the bands (4, 8) and (12, -4).
    const Tensor result = makeTensor({1, 3, 2}, {7, -7, 4, 8, 12, -4});

    const std::vector<ComplexSignal32> out = model.unpackOutput(result, 9);
    ASSERT_EQ(1u, out.size());
    ASSERT_EQ(1, out[0].numChannels);
    // Bin 1 + v of band 0 is (1 - v/4) band 0 + v/4 band 1; the last band leans towards 0.
    const std::vector<Bin> expected = {{7, -7}, {4, 8},  {6, 5},  {8, 2}, {10, -1},
                                       {12, -4}, {9, -3}, {6, -2}, {3, -1}};
    // For v = 1, 0.75 * (4, 8) + 0.25 * (12, -4) = (6, 5); in the last band, 0.75 * (12, -4) = (9,
    // -3).
    EXPECT_EQ(expected, channelValues(out[0], 0));
}

TEST(FrameInference, ShortFramesPackZeroRowsFromTheFirstMissingBin) {
    const std::vector<Bin> spectrum = {{-3, 4}, {6, -8}, {5, 12}};
    struct Case {
        const char* name;
        PackingSpec packing;
        int32_t bins;
        std::vector<float> expected;
    };
    // Magnitudes of the two given bins are 5 and 10. The split cases show that zeros start at the
    // first missing bin, whether that bin lies in the planes or among the magnitudes.
    const Case cases[] = {
        {"magnitude", {.code = 1, .count = 5}, 2, {5, 10, 0, 0, 0}},
        {"split, cut inside the magnitudes", {.code = 2, .split = 2, .count = 3}, 3,
         {0, 4, 3, 0, 6, 0, 0, 8, 13, 0, 0}},
        {"split, cut inside the planes", {.code = 2, .split = 2, .count = 3}, 1,
         {0, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"real-imaginary", {.code = 4, .count = 5}, 3, {-3, 4, 6, -8, 5, 12, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NeuralModel<float> model = passThroughModel(c.packing, 1);
        const std::vector<Bin> bins(spectrum.begin(), spectrum.begin() + c.bins);
        EXPECT_EQ(c.expected, valuesOf(model.packInput({makeComplexSignal({bins})})));
    }
}

TEST(FrameInference, TwoFrameResultGivesTwoFramesInOrder) {
    NeuralModel<float> model = passThroughModel({.code = 4, .count = 3}, 1);
    // Two frames of three bins with re, im columns; the values run in order so any swap of frames
    // or bins shows.
    const Tensor result = makeTensor({2, 3, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});

    // The 3 is the bin count of each spectrum that comes out.
    const std::vector<ComplexSignal32> out = model.unpackOutput(result, 3);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ((std::vector<Bin>{{0, 1}, {2, 3}, {4, 5}}), channelValues(out[0], 0));
    EXPECT_EQ((std::vector<Bin>{{6, 7}, {8, 9}, {10, 11}}), channelValues(out[1], 0));
}

// Frames of 257 bins through a model of 200 bins, two channels, two result frames.
class HighBand : public ::testing::Test {
protected:
    static constexpr int32_t kBins = 200;
    static constexpr int32_t kLength = 257;
    static constexpr int32_t kChannels = 2;
    static constexpr int32_t kFrames = 2;

    // Falling scales, so a level carried over from the previous channel or frame would show.
    static Bin value(int32_t frame, int32_t channel, int32_t bin) {
        // The scales 1000, 100, 10 and 1 go to frame 0 channel 0, frame 0 channel 1, frame 1
        // channel 0 and frame 1 channel 1.
        const double scale = std::pow(10.0, 3 - (2 * frame + channel));
        return {static_cast<float>(scale * (1.0 + std::sin(0.37 * bin + frame + channel))),
                static_cast<float>(scale * std::cos(0.11 * bin + channel))};
    }

    static Tensor result() {
        std::vector<float> values;
        for (int32_t t = 0; t < kFrames; ++t)
            for (int32_t j = 0; j < kBins; ++j)
                for (int32_t k = 0; k < kChannels; ++k) {
                    values.push_back(value(t, k, j).real());
                    values.push_back(value(t, k, j).imag());
                }
        // Laid out frame by frame, then bin, then channel, with re and im side by side, matching
        // real-imaginary packing.
        return makeTensor({kFrames, kBins, 2 * kChannels}, values);
    }

    // The smoothed magnitude of bins 0 .. 199 of one channel of one frame.
    static double levelAfterBand(int32_t frame, int32_t channel) {
        double level = 0.0;
        for (int32_t j = 0; j < kBins; ++j) {
            const Bin bin = value(frame, channel, j);
            // A one-pole smoother starting from zero for each channel and frame, which is the
            // restart the fill test expects.
            level = 0.02 * std::hypot(double{bin.real()}, double{bin.imag()}) + 0.98 * level;
        }
        return level;
    }

    // Built again for each test, so changing highBandFill in one test does not carry into another.
    NeuralModel<float> model = passThroughModel({.code = 4, .count = kBins}, kChannels);
};

TEST_F(HighBand, BinsAboveTheModelAreZeroWithoutFill) {
    model.highBandFill = false;
    const std::vector<ComplexSignal32> out = model.unpackOutput(result(), kLength);
    ASSERT_EQ(size_t{kFrames}, out.size());
    for (int32_t t = 0; t < kFrames; ++t)
        for (int32_t k = 0; k < kChannels; ++k) {
            SCOPED_TRACE("frame " + std::to_string(t) + ", channel " + std::to_string(k));
            const std::vector<Bin> bins = channelValues(out[t], k);
            ASSERT_EQ(size_t{kLength}, bins.size());
            for (int32_t j = 0; j < kBins; ++j) ASSERT_EQ(value(t, k, j), bins[j]) << "bin " << j;
            // Bins 200 to 256 lie above the model's 200 bins and come back as zero.
            for (int32_t j = kBins; j < kLength; ++j) ASSERT_EQ(Bin(0, 0), bins[j]) << "bin " << j;
        }
}

TEST_F(HighBand, FillCarriesTheLevelReachedAtTheBandEdgeAndRestartsPerChannelAndFrame) {
    model.highBandFill = true;
    const std::vector<ComplexSignal32> out = model.unpackOutput(result(), kLength);
    ASSERT_EQ(size_t{kFrames}, out.size());
    for (int32_t t = 0; t < kFrames; ++t)
        for (int32_t k = 0; k < kChannels; ++k) {
            SCOPED_TRACE("frame " + std::to_string(t) + ", channel " + std::to_string(k));
            const double level = levelAfterBand(t, k);
            const std::vector<Bin> bins = channelValues(out[t], k);
            for (int32_t j = 0; j < kBins; ++j) ASSERT_EQ(value(t, k, j), bins[j]) << "bin " << j;
            // Single-precision smoothing against the double reference; the level stays put above the band.
            for (int32_t j = kBins; j < kLength; ++j) {
                // The tolerance is relative, so the same check fits levels from about 1000 down to
                // about 1.
                ASSERT_NEAR(level, bins[j].real(), 2e-5 * level) << "bin " << j;
                // The fill puts the level in the real part only.
                ASSERT_EQ(0.0f, bins[j].imag()) << "bin " << j;
            }
        }
}

TEST_F(HighBand, ProcessFrameReadsOnlyTheModelBinsOfALongerFrame) {
    model.highBandFill = false;
    ComplexSignal32 frame(kChannels, kLength);
    for (int32_t k = 0; k < kChannels; ++k)
        for (int32_t j = 0; j < kLength; ++j) frame.getChannelPointer(k)[j] = value(0, k, j);

    // The frame has 257 bins; only the model's 200 are packed, while the output keeps the frame's
    // 257.
    const std::vector<ComplexSignal32> out = model.processFrame(frame);
    ASSERT_EQ(1u, out.size());
    ASSERT_EQ(kLength, out[0].numSamples);
    for (int32_t k = 0; k < kChannels; ++k) {
        const std::vector<Bin> bins = channelValues(out[0], k);
        for (int32_t j = 0; j < kBins; ++j) ASSERT_EQ(value(0, k, j), bins[j]) << "bin " << j;
        for (int32_t j = kBins; j < kLength; ++j) ASSERT_EQ(Bin(0, 0), bins[j]) << "bin " << j;
    }
}

TEST(FrameInference, UnknownInputPackingThrowsBeforeAnythingIsPushed) {
    // The output packing is a known one, so only the input packing can throw here.
    NeuralModel<float> model =
        passThroughModel({.code = 5, .split = 2, .count = 3, .frames = 2}, 1, {.code = 4, .count = 5});
    const ComplexSignal32 frame = makeComplexSignal({{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}});

    EXPECT_EQ("Unknown packing format", unknownPackingMessage([&] { model.processFrame(frame); }));
    // Nothing reached the output layer, so it holds no results and takeResult gives an empty
    // shape.
    EXPECT_TRUE(model.outputLayer->results.empty());
    EXPECT_TRUE(model.outputLayer->takeResult().shape.empty());
}

TEST(FrameInference, UnknownOutputPackingThrowsWhenUnpacking) {
    NeuralModel<float> model = passThroughModel({.code = 4, .count = 3}, 1, {.code = 5, .count = 3});
    const Tensor result = makeTensor({1, 3, 2}, {1, 2, 3, 4, 5, 6});
    // Unpacking is called directly, with no frame pushed before it.
    EXPECT_EQ("Unknown packing format", unknownPackingMessage([&] { model.unpackOutput(result, 3); }));
}

TEST(FrameInference, ResetRestoresZeroHistoryAndRunsRepeat) {
    NeuralModel<float> model = passThroughModel({.code = 2, .split = 1, .count = 3}, 2);
    const std::vector<ComplexSignal32> frames = {
        makeComplexSignal({{{1, -2}, {3, 4}, {-5, 12}, {8, 6}}, {{-1, 0}, {0, 2}, {9, 12}, {1, 1}}}),
        makeComplexSignal({{{0, 3}, {-6, 8}, {7, 24}, {2, 0}}, {{4, -4}, {3, 0}, {5, 5}, {0, 0}}}),
    };
    const auto run = [&] {
        // Each run starts from a reset, so the two runs must give the same output.
        model.reset();
        EXPECT_EQ(1u, model.history.size());
        for (const ComplexSignal32& zero : model.history) {
            EXPECT_EQ(2, zero.numChannels);
            EXPECT_EQ(4, zero.numSamples);
            // After a reset the history holds one all-zero frame with the model's channel and bin
            // counts.
            for (int32_t k = 0; k < 2; ++k) EXPECT_EQ(std::vector<Bin>(4), channelValues(zero, k));
        }
        std::vector<std::vector<Bin>> out;
        for (const ComplexSignal32& frame : frames) {
            for (const ComplexSignal32& result : model.processFrame(frame))
                for (int32_t k = 0; k < result.numChannels; ++k) out.push_back(channelValues(result, k));
            // The history keeps one frame, sharing the caller's block.
            EXPECT_EQ(1u, model.history.size());
            EXPECT_EQ(frame.data, model.history.back().data);
        }
        return out;
    };

    const std::vector<std::vector<Bin>> first = run();
    // A frame unlike the others goes into the history between runs, so the second run matches only
    // if the reset clears it.
    model.processFrame(makeComplexSignal({{{9, 9}, {9, 9}, {9, 9}, {9, 9}}, {{9, 9}, {9, 9}, {9, 9}, {9, 9}}}));
    EXPECT_EQ(first, run());
    // Two frames, each giving one result of two channels, make four channel lists.
    EXPECT_EQ(4u, first.size());
}

}  // namespace
}  // namespace tarvo::test
