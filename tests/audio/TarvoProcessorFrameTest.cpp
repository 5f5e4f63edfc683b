#include "audio/TarvoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LayerBodies.h"
#include "ModelTestSupport.h"
#include "ProcessorTestSupport.h"
#include "nn/BaseLayer.h"
#include "nn/ModelLimits.h"

namespace tarvo::test {
namespace {

constexpr double kTolerance = 2e-6;
constexpr double kPi = 3.14159265358979323846;

// The shaping curve in double: magnitudes raised or pulled down, phases kept.
Exact shaped(double shaping, Exact mask) {
    const double g = std::exp(0.0075 * shaping);
    const double e = g - 1.0;
    const double m = std::abs(mask);
    const double base = (g < 1.0 ? m : 0.5 - 0.5 * std::cos(kPi * m)) + 1e-12;  // keeps 0 from a negative power
    return std::polar(std::pow(base, e) * m, std::arg(mask));
}

// A mono real-imaginary model whose output is `scale` times its input, through a one-tap convolution.
ModelFile scaledModel(float scale, int outputMode = 0) {
    ModelFile file = identityModel(1, outputMode);
    ConvParams conv;
    conv.kernelIn = 2;
    conv.outChannels = 2;
    conv.weights = {scale, 0.0f, 0.0f, scale};
    file.layers = {LayerRecord{.name = "scale", .typeCode = 2, .inputs = {"input"}, .body = convLayerBody(conv, {})}};
    file.outputSource = "scale";
    return file;
}

std::vector<ComplexSignal32> run(TarvoProcessor& processor, const ComplexSignal32& spectrum) {
    return processor.processFrame(spectrum);
}

TEST(TarvoProcessorFrame, IdentityModelsGiveBackTheInputWithUnitGainsAndFlatShapings) {
    const struct {
        const char* what;
        int mode;
        int32_t channels;
    } cases[] = {{"masks, mono", 0, 1}, {"masks, stereo", 0, 2}, {"spectra, mono", 1, 1}, {"spectra, stereo", 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto processor = preparedProcessor({identityModel(c.channels, c.mode)}, c.channels);
        ASSERT_NE(nullptr, processor);
        for (uint32_t frame = 0; frame < 3; ++frame) {
            const ComplexSignal32 x = randomSpectrum(c.channels, 10 + frame);
            const auto out = run(*processor, x);
            ASSERT_EQ(1u, out.size());
            EXPECT_TRUE(spectrumNear(out[0], c.channels, [&](int32_t ch, int32_t j) { return exact(x, ch, j); },
                                     kTolerance));
        }
        EXPECT_TRUE(processor->inputFrames.empty());
    }
}

// Model output M = X, so one bus and the residual select X M and X (1 - M).
TEST(TarvoProcessorFrame, MaskModeWeighsTheBusAndTheResidualMask) {
    const struct {
        float busGain, residualGain;
    } cases[] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {0.25f, 3.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.busGain << " / " << c.residualGain);
        auto processor = preparedProcessor({identityModel()}, 1);
        ASSERT_NE(nullptr, processor);
        processor->setGain(0, c.busGain);
        processor->setGain(1, c.residualGain);
        const ComplexSignal32 x = randomSpectrum(1, 3);
        const auto out = run(*processor, x);
        ASSERT_EQ(1u, out.size());
        EXPECT_TRUE(spectrumNear(out[0], 1,
                                 [&](int32_t ch, int32_t j) {
                                     const Exact v = exact(x, ch, j);
                                     return v * (double{c.busGain} * v + double{c.residualGain} * (1.0 - v));
                                 },
                                 kTolerance));
    }
}

TEST(TarvoProcessorFrame, MaskModeShapesEveryBusAndTheResidualBeforeWeighing) {
    const struct {
        float busGain, residualGain, busShaping, residualShaping;
    } cases[] = {{1.0f, 1.0f, 100.0f, 0.0f}, {0.5f, 2.0f, -100.0f, 40.0f}, {1.5f, 0.75f, 30.0f, -60.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.busShaping << " / " << c.residualShaping);
        auto processor = preparedProcessor({scaledModel(0.5f)}, 1);
        ASSERT_NE(nullptr, processor);
        processor->setGain(0, c.busGain);
        processor->setGain(1, c.residualGain);
        processor->setShaping(0, c.busShaping);
        processor->setShaping(1, c.residualShaping);
        const ComplexSignal32 x = randomSpectrum(1, 4);
        const auto out = run(*processor, x);
        ASSERT_EQ(1u, out.size());
        EXPECT_TRUE(spectrumNear(out[0], 1,
                                 [&](int32_t ch, int32_t j) {
                                     const Exact v = exact(x, ch, j);
                                     const Exact bus = shaped(c.busShaping, 0.5 * v);
                                     const Exact rest = shaped(c.residualShaping, 1.0 - bus);
                                     return v * (double{c.busGain} * bus + double{c.residualGain} * rest);
                                 },
                                 2e-5));
    }
}

TEST(TarvoProcessorFrame, SpectraModeAddsTheWeightedBussesAndTheWeightedRemainderWithoutShaping) {
    auto processor = preparedProcessor({scaledModel(0.5f, 1)}, 1);
    ASSERT_NE(nullptr, processor);
    processor->setGain(0, 0.75f);
    processor->setGain(1, 2.0f);
    processor->setShaping(0, 100.0f);  // shapings only act on masks
    processor->setShaping(1, -100.0f);
    const ComplexSignal32 x = randomSpectrum(1, 5);
    const auto out = run(*processor, x);
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(spectrumNear(out[0], 1,
                             [&](int32_t ch, int32_t j) {
                                 const Exact v = exact(x, ch, j);
                                 return 0.75 * (0.5 * v) + 2.0 * (v - 0.5 * v);
                             },
                             kTolerance));
}

TEST(TarvoProcessorFrame, ShapeMaskBendsMagnitudesAndKeepsPhases) {
    const struct {
        float shaping;
        std::vector<double> magnitudes, approximately;
    } cases[] = {
        {100.0f, {0.25, 0.5, 1.0, 0.0}, {0.02924, 0.2305, 1.0, 0.0}},
        {-100.0f, {0.25, 0.5, 1.0, 0.0}, {0.5195, 0.7208, 1.0, 0.0}},
        {0.0f, {0.25, 0.5, 1.0, 0.0}, {0.25, 0.5, 1.0, 0.0}},
        {35.0f, {0.1, 0.9, 0.6, 0.75}, {}},
    };
    auto processor = preparedProcessor({identityModel()}, 1);
    ASSERT_NE(nullptr, processor);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shaping);
        ComplexSignal32 mask(1, kBins);
        mask.fill(Bin(0.0f, 0.0f));
        for (size_t i = 0; i < c.magnitudes.size(); ++i)
            mask.getChannelPointer(0)[i] = std::polar(static_cast<float>(c.magnitudes[i]), 0.7f * float(i) - 1.0f);
        const ComplexSignal32 out = processor->shapeMask(c.shaping, mask);
        EXPECT_TRUE(spectrumNear(out, 1, [&](int32_t, int32_t j) { return shaped(c.shaping, exact(mask, 0, j)); },
                                 kTolerance));
        for (size_t i = 0; i < c.approximately.size(); ++i)
            EXPECT_NEAR(c.approximately[i], std::abs(exact(out, 0, int32_t(i))), 1e-4) << c.magnitudes[i];
    }
}

// Shaping in polar form, step by step as the general path takes it, for every kind of mask.
ComplexSignal32 shapedThroughPolar(float shaping, const ComplexSignal32& mask, int32_t bins) {
    const Signal32 phases = mask.phase();
    Signal32 magnitudes = mask.magnitude();
    const float t = shaping * 0.0075f;
    const float g = static_cast<float>(std::pow(2.718281828459045, static_cast<double>(t)));
    const float e = g - 1.0f;
    for (int32_t c = 0; c < magnitudes.numChannels; ++c)
        for (int32_t j = 0; j < bins; ++j) {
            float& m = magnitudes.getChannelPointer(c)[j];
            m = g < 1.0f ? std::pow(m + 1e-12f, e) * m : std::pow(0.5f - std::cos(m * 3.1415927f) * 0.5f + 1e-12f, e) * m;
        }
    return ComplexSignal32::fromPolar(magnitudes, phases);
}

bool sameBits(const ComplexSignal32& a, const ComplexSignal32& b) {
    if (a.numChannels != b.numChannels || a.numSamples != b.numSamples) return false;
    for (int32_t c = 0; c < a.numChannels; ++c)
        if (std::memcmp(a.channel(c), b.channel(c), sizeof(Bin) * size_t(a.numSamples)) != 0) return false;
    return true;
}

// Real masks skip the trigonometry; they must still give the bits of the polar path, with either sign of
// the real part and of the zero imaginary part, at the ends of the range where the shortcut holds and past
// them, and for masks that are not real at all.
TEST(TarvoProcessorFrame, ShapeMaskOfRealMasksGivesThePolarPathsBits) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f), exponent(-60.0f, 59.0f);
    const auto realMask = [&](bool negatives, float imaginaryZero) {
        ComplexSignal32 mask(2, kBins);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t j = 0; j < kBins; ++j) {
                float re = std::ldexp(mantissa(generator), static_cast<int>(exponent(generator)));
                if (j % 3 == 0) re = mantissa(generator) - 1.0f + 0x1p-20f;  // the range a sigmoid gives
                if (negatives && j % 2 == 1) re = -re;
                mask.getChannelPointer(c)[j] = Bin(re, j % 5 == 0 ? -imaginaryZero : imaginaryZero);
            }
        return mask;
    };
    const auto withBin = [](ComplexSignal32 mask, Bin bin) {
        mask.makeUnique();
        mask.getChannelPointer(1)[7] = bin;
        return mask;
    };
    const ComplexSignal32 positive = realMask(false, 0.0f);
    const struct {
        const char* what;
        ComplexSignal32 mask;
    } masks[] = {
        {"positive", positive},
        {"both signs", realMask(true, 0.0f)},
        {"both signs, negative zeros", realMask(true, -0.0f)},
        {"at the low end", withBin(positive, Bin(-0x1p-60f, 0.0f))},
        {"at the high end", withBin(positive, Bin(0x1p60f, -0.0f))},
        {"below the range", withBin(positive, Bin(0x1p-61f, 0.0f))},
        {"above the range", withBin(positive, Bin(-0x1.000002p60f, 0.0f))},
        {"a zero bin", withBin(positive, Bin(0.0f, 0.0f))},
        {"an infinite bin", withBin(positive, Bin(INFINITY, 0.0f))},
        {"a complex bin", withBin(positive, Bin(0.5f, 1e-30f))},
        {"complex", randomSpectrum(2, 9)},
    };
    auto processor = preparedProcessor({identityModel(2)}, 2);
    ASSERT_NE(nullptr, processor);
    for (const auto& m : masks)
        for (const float shaping : {0.0f, 35.0f, -60.0f, 100.0f, -100.0f}) {
            SCOPED_TRACE(std::string(m.what) + ", shaping " + std::to_string(shaping));
            EXPECT_TRUE(sameBits(shapedThroughPolar(shaping, m.mask, kBins), processor->shapeMask(shaping, m.mask)));
        }
}

TEST(TarvoProcessorFrame, DelayedModelHoldsOutputsBackAndPairsThemWithTheirOwnInput) {
    constexpr int kDelay = 2;
    auto processor = preparedProcessor({delayedModel(kDelay)}, 1);
    ASSERT_NE(nullptr, processor);
    processor->setGain(1, 0.0f);  // output t = X_t M_t, and M_t is X_t again
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "fresh" : "after reset");
        std::vector<ComplexSignal32> inputs;
        for (uint32_t t = 0; t < 6; ++t) {
            inputs.push_back(randomSpectrum(1, 100 + t));
            const auto out = run(*processor, inputs.back());
            if (t < kDelay) {
                EXPECT_TRUE(out.empty()) << t;
                continue;
            }
            ASSERT_EQ(1u, out.size()) << t;
            const ComplexSignal32& x = inputs[t - kDelay];
            EXPECT_TRUE(spectrumNear(out[0], 1, [&](int32_t ch, int32_t j) { return exact(x, ch, j) * exact(x, ch, j); },
                                     kTolerance))
                << t;
        }
        processor->reset();
        EXPECT_TRUE(processor->inputFrames.empty());
        EXPECT_TRUE(processor->busQueues[0].empty());
    }
}

TEST(TarvoProcessorFrame, TwoModelFramesInOneCallMixTwoOutputs) {
    auto processor = preparedProcessor({identityModel()}, 1);
    ASSERT_NE(nullptr, processor);
    // Holds every other frame and hands on both in one tensor.
    auto held = std::make_shared<Tensor>();
    splice(processor->models[0], [held](TestLayer& layer, const Tensor& frame) {
        if (held->shape.empty()) {
            *held = frame;
            return false;
        }
        Tensor both({2, frame.shape[1], frame.shape[2]});
        const size_t n = static_cast<size_t>(frame.numElements());
        std::copy(held->values(), held->values() + n, both.mutableValues());
        std::copy(frame.values(), frame.values() + n, both.mutableValues() + n);
        *held = Tensor();
        return layer.emit(both);
    });
    processor->setGain(1, 0.0f);
    const ComplexSignal32 x0 = randomSpectrum(1, 7), x1 = randomSpectrum(1, 8);
    EXPECT_TRUE(run(*processor, x0).empty());
    const auto out = run(*processor, x1);
    ASSERT_EQ(2u, out.size());
    const ComplexSignal32* inputs[] = {&x0, &x1};
    for (int t = 0; t < 2; ++t) {
        const ComplexSignal32& x = *inputs[t];
        EXPECT_TRUE(spectrumNear(out[t], 1, [&](int32_t ch, int32_t j) { return exact(x, ch, j) * exact(x, ch, j); },
                                 kTolerance))
            << t;
    }
}

TEST(TarvoProcessorFrame, StereoProcessorFeedsAMonoModelTheMeanAndMasksBothChannelsAlike) {
    auto processor = preparedProcessor({identityModel()}, 2);
    ASSERT_NE(nullptr, processor);
    processor->setGain(1, 0.0f);
    const ComplexSignal32 x = randomSpectrum(2, 9);
    const auto out = run(*processor, x);
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(spectrumNear(out[0], 2,
                             [&](int32_t ch, int32_t j) {
                                 const Exact mean = 0.5 * (exact(x, 0, j) + exact(x, 1, j));
                                 return exact(x, ch, j) * mean;
                             },
                             kTolerance));
}

TEST(TarvoProcessorFrame, InputAndOutputFormatsOfDifferentCountsStayInsideTheirChannels) {
    ModelPaths paths({identityModel()});
    TarvoProcessor processor;
    ASSERT_TRUE(processor.loadModels(paths.paths()));
    ASSERT_TRUE(processor.prepare(formatOf(2, kRate), formatOf(3, kRate)));
    const ComplexSignal32 x = randomSpectrum(2, 11);
    const auto out = run(processor, x);
    ASSERT_EQ(1u, out.size());
    // Every output channel is the mean of the input's, masked by itself and its complement.
    EXPECT_TRUE(spectrumNear(out[0], 3, [&](int32_t, int32_t j) { return 0.5 * (exact(x, 0, j) + exact(x, 1, j)); },
                             kTolerance));
}

// Model 0 has outputs (left, right) of a stereo input and one output channel; model 1 has one output (left).
TEST(TarvoProcessorFrame, TwoModelsWithTwoAndOneOutputsFeedFourBussesInOrder) {
    ModelFile two = identityModel(2, 1);
    two.numOutputChannels = 1;
    two.outputCount = 2;
    two.outputNames = {"Left", "Right", "Rest"};
    ModelFile one = identityModel(2, 1);
    one.numOutputChannels = 1;
    one.outputNames = {"Again", "Rest"};
    const struct {
        const char* what;
        float gains[4];
        std::function<Exact(Exact, Exact)> expected;  // of the left and right input bins
    } cases[] = {
        {"bus 0 is the left channel", {1, 0, 0, 0}, [](Exact l, Exact) { return l; }},
        {"bus 1 is the right channel", {0, 1, 0, 0}, [](Exact, Exact r) { return r; }},
        {"bus 2 is model 1's left channel", {0, 0, 1, 0}, [](Exact l, Exact) { return l; }},
        {"bus 3 is the input less the others", {0, 0, 0, 1}, [](Exact l, Exact r) { return -(2.0 * l + r); }},
        {"all of them", {0.5f, 2, 0.25f, 1},
         [](Exact l, Exact r) { return 0.5 * l + 2.0 * r + 0.25 * l - (2.0 * l + r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto processor = preparedProcessor({two, one}, 2);
        ASSERT_NE(nullptr, processor);
        ASSERT_EQ(4, processor->getNumOfOutputBusses(true));
        for (int32_t bus = 0; bus < 4; ++bus) processor->setGain(bus, c.gains[bus]);
        const ComplexSignal32 x = randomSpectrum(2, 12);
        const auto out = run(*processor, x);
        ASSERT_EQ(1u, out.size());
        // Each mono bus goes to both output channels; the residual subtracts them from each input channel.
        EXPECT_TRUE(spectrumNear(out[0], 2,
                                 [&](int32_t ch, int32_t j) {
                                     const Exact l = exact(x, 0, j), r = exact(x, 1, j);
                                     const Exact own = exact(x, ch, j) * double{c.gains[3]};
                                     return c.expected(l, r) + own;
                                 },
                                 kTolerance));
    }
}

// Whole path: framing, models, mixing and resynthesis. The models' delay only shortens the output, by
// exactly the latency the processor reports.
TEST(TarvoProcessorFrame, AudioThroughIdentityModelsComesBackUnchangedLessTheLatency) {
    const struct {
        const char* what;
        ModelFile model;
        int32_t channels;
    } cases[] = {
        {"mono", identityModel(), 1},
        {"mono, two frames late", delayedModel(2), 1},
        {"stereo", identityModel(2), 2},
        {"stereo through a mono model, spectra", identityModel(1, 1), 2},
    };
    constexpr int32_t kLength = 400, kBlock = 37;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto processor = preparedProcessor({c.model}, c.channels);
        ASSERT_NE(nullptr, processor);
        std::vector<std::vector<float>> in, out(static_cast<size_t>(c.channels));
        for (int32_t ch = 0; ch < c.channels; ++ch) in.push_back(randomValues(kLength, 30 + uint32_t(ch)));
        // The stereo-through-mono case only comes back unchanged for equal channels.
        if (c.model.numInputChannels < c.channels) in[1] = in[0];
        for (int32_t from = 0; from < kLength; from += kBlock) {
            const int32_t count = std::min(kBlock, kLength - from);
            Signal32 block(c.channels, count);
            for (int32_t ch = 0; ch < c.channels; ++ch)
                std::copy_n(in[size_t(ch)].begin() + from, count, block.getChannelPointer(ch));
            const Signal32 result = processor->process(block);
            ASSERT_EQ(c.channels, result.numChannels);
            for (int32_t ch = 0; ch < c.channels; ++ch)
                out[size_t(ch)].insert(out[size_t(ch)].end(), result.channel(ch), result.channel(ch) + result.numSamples);
        }
        ASSERT_EQ(size_t(kLength - processor->getLatency(kHop)), out[0].size());
        for (int32_t ch = 0; ch < c.channels; ++ch)
            for (size_t t = 0; t < out[0].size(); ++t)
                ASSERT_NEAR(in[size_t(ch)][t], out[size_t(ch)][t], 1e-5) << "channel " << ch << ", sample " << t;
    }
}

TEST(TarvoProcessorFrame, ModelFramesNarrowerThanTheirBussesRaiseInsteadOfReadingPast) {
    ModelFile file = identityModel();
    file.outputCount = 2;  // two mono busses out of a one-channel frame
    file.outputNames = {"A", "B", "Rest"};
    auto processor = preparedProcessor({file}, 1);
    ASSERT_NE(nullptr, processor);
    EXPECT_THROW(run(*processor, randomSpectrum(1, 13)), std::invalid_argument);
}

TEST(TarvoProcessorFrame, AFailedLoadLeavesNothingToRun) {
    auto processor = preparedProcessor({identityModel()}, 1);
    ASSERT_NE(nullptr, processor);
    EXPECT_FALSE(processor->loadModels({"/nonexistent/model.bin"}));
    EXPECT_THROW(run(*processor, randomSpectrum(1, 14)), std::logic_error);
    const AudioFormat format = formatOf(1, kRate);
    EXPECT_FALSE(processor->prepare(format, format));
}

// Frame queues of a model file that gives fewer or more frames than it takes.

// The real-imaginary identity frame through one layer of the given type and body.
ModelFile throughLayer(int typeCode, std::string body) {
    ModelFile file = identityModel();
    file.layers = {LayerRecord{.name = "layer", .typeCode = typeCode, .inputs = {"input"}, .body = std::move(body)}};
    file.outputSource = "layer";
    return file;
}

// A self-attention layer with a negative delay hands on no frame, so nothing ever reaches the output.
ModelFile silentModel() {
    const SelfAttentionParams attention{.bins = kBins,
                                        .channels = 2,
                                        .mix = {1.0f, 0.0f, 0.0f, 1.0f},
                                        .bias = std::vector<float>(2 * kBins, 0.0f),
                                        .delay = -1,
                                        .history = {}};
    return throughLayer(19, selfAttentionBody(attention, {}));
}

TransposedConvParams upsampling(int inChannels, int timeStride) {
    TransposedConvParams up;
    up.kernelTime = timeStride;
    up.inChannels = inChannels;
    up.kernelOut = up.outChannels = 2;
    up.weights.assign(static_cast<size_t>(2 * inChannels * timeStride), 0.5f);
    up.timeStride = timeStride;
    return up;
}

ConvParams everyOtherFrame() {
    ConvParams down;
    down.kernelIn = down.outChannels = 2;
    down.weights = {1.0f, 0.0f, 0.0f, 1.0f};
    down.timeStride = 2;
    return down;
}

// Two output frames per input frame: a convolution of time stride 2 answers every other frame with a
// flush, which reaches a transposed convolution of time stride 4 along three paths through a join, and
// each flush hands on one more of its four frames.
ModelFile doublingModel() {
    ModelFile file = identityModel();
    file.layers = {
        LayerRecord{.name = "down", .typeCode = 2, .inputs = {"input"}, .body = convLayerBody(everyOtherFrame(), {})},
        LayerRecord{.name = "a", .typeCode = 4, .inputs = {"down"}},
        LayerRecord{.name = "b", .typeCode = 4, .inputs = {"down"}},
        LayerRecord{.name = "c", .typeCode = 4, .inputs = {"down"}},
        LayerRecord{.name = "join", .typeCode = 9, .inputs = {"a", "b", "c"}, .multiInput = true},
        LayerRecord{.name = "up", .typeCode = 3, .inputs = {"join"}, .body = transposedConvLayerBody(upsampling(6, 4), {})},
    };
    file.outputSource = "up";
    return file;
}

// Down by a time stride of 2, then up by 2: no frame, then two, in turn.
ModelFile downAndUpModel() {
    ModelFile file = identityModel();
    file.layers = {
        LayerRecord{.name = "down", .typeCode = 2, .inputs = {"input"}, .body = convLayerBody(everyOtherFrame(), {})},
        LayerRecord{.name = "up", .typeCode = 3, .inputs = {"down"}, .body = transposedConvLayerBody(upsampling(2, 2), {})},
    };
    file.outputSource = "up";
    return file;
}

size_t longestQueue(const TarvoProcessor& processor) {
    size_t longest = processor.inputFrames.size();
    for (const auto& queue : processor.busQueues) longest = std::max(longest, queue.size());
    return longest;
}

// Every input frame is paired with one result frame of every model: a model whose results come at another
// rate would grow a queue for as long as the host streams, so it is refused before anything runs.
TEST(TarvoProcessorFrame, ModelsOutOfStepWithTheirInputAreRefused) {
    const struct {
        const char* what;
        std::vector<ModelFile> files;
    } cases[] = {
        {"no frame out", {silentModel()}},
        {"two frames out per frame in", {doublingModel()}},
        {"no frame out beside a working model", {identityModel(), silentModel()}},
        {"two frames out beside a working model", {doublingModel(), identityModel()}},
    };
    for (const auto& c : cases) EXPECT_EQ(nullptr, preparedProcessor(c.files, 1)) << c.what;
    // The tensor road has no input to keep step with.
    for (const ModelFile& file : {silentModel(), doublingModel()}) {
        NeuralModel<float> model;
        EXPECT_TRUE(readModel(model, file));
    }
}

// A mono identity whose results come 32 x 127 frames late, at an FFT size of 4,096.
ModelFile farBehindModel() {
    ModelFile file = identityModel();
    file.fftSize = file.frameSize = 4096;
    file.hopSize = 1024;
    ConvParams late;
    late.kernelIn = late.outChannels = 2;
    late.weights = {1.0f, 0.0f, 0.0f, 1.0f};
    late.delay = 127;
    std::string previous = "input";
    for (int i = 0; i < 32; ++i) {
        const std::string name = "late" + std::to_string(i);
        file.layers.push_back(LayerRecord{.name = name, .typeCode = 2, .inputs = {previous}, .body = convLayerBody(late, {})});
        previous = name;
    }
    file.outputSource = previous;
    return file;
}

// The input, and beside a quick model the quick model's bus, wait 4,064 frames for the late one: spectra
// of 2,049 bins at the model's rate, of 8,193 bins at four times, where the stereo input and the bus would
// pass the bound.
TEST(TarvoProcessorFrame, ModelsWhoseQueuesWouldPassTheBoundAtTheRateAskedForAreRefused) {
    ModelFile quick = identityModel();
    quick.fftSize = quick.frameSize = 4096;
    quick.hopSize = 1024;
    const struct {
        std::vector<ModelFile> files;
        int32_t channels;
        int times;
        bool created;
    } cases[] = {
        {{quick, farBehindModel()}, 2, 1, true},
        {{quick, farBehindModel()}, 2, 2, true},
        {{quick, farBehindModel()}, 2, 4, false},
        {{farBehindModel()}, 1, 4, true},
    };
    for (const auto& c : cases) {
        auto processor = preparedProcessor(c.files, c.channels, kRate * c.times);
        EXPECT_EQ(c.created, processor != nullptr) << c.files.size() << " models, " << c.times << " times the rate";
    }
}

TEST(TarvoProcessorFrame, ModelsDelayedPastTheSlackOrBurstingStreamOnWithoutError) {
    constexpr int kLate = 100;
    constexpr int kFrames = 300;
    const struct {
        const char* what;
        std::vector<ModelFile> files;
        int latency;
    } cases[] = {
        {"delayed past the slack", {delayedModel(kLate)}, kLate},
        {"a quick model waiting for a late one, on the pool", {identityModel(), delayedModel(kLate)}, kLate},
        {"no frame and two in turn", {downAndUpModel()}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto processor = preparedProcessor(c.files, 1);
        ASSERT_NE(nullptr, processor);
        size_t mixed = 0;
        for (uint32_t t = 0; t < kFrames; ++t) {
            const ComplexSignal32 x = randomSpectrum(1, 300 + t);
            ASSERT_NO_THROW(mixed += run(*processor, x).size()) << t;
        }
        EXPECT_LE(kFrames - c.latency - 1, int(mixed));
        EXPECT_GE(kFrames - c.latency, int(mixed));
        EXPECT_LE(longestQueue(*processor), size_t(c.latency + 1));
    }
}

// Calls come back to back when the host calls again about as soon as the last call returned, as one that
// processes a file does; a host fed by its audio clock calls milliseconds later, even beside slow models.
TEST(TarvoProcessorFrame, CallsComeBackToBackWhenTheHostWaitsForNoAudio) {
    using std::chrono::microseconds;
    const struct {
        const char* what;
        microseconds hostGap, modelTime;
        bool backToBack;
    } cases[] = {
        {"reading the output and calling again", microseconds{20}, microseconds{4000}, true},
        {"beside quick models, within a wake-up", kShortWait, microseconds{100}, true},
        {"beside quick models, past a wake-up", kShortWait + microseconds{1}, microseconds{100}, false},
        {"an eighth of the models' time", microseconds{500}, microseconds{4000}, true},
        {"past an eighth", microseconds{501}, microseconds{4000}, false},
        {"4 ms models, a 5.8 ms hop a call at real-time pace", microseconds{1800}, microseconds{4000}, false},
        {"quick models, a 5.8 ms hop a call at real-time pace", microseconds{5700}, microseconds{100}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.backToBack, callsComeBackToBack(c.hostGap, c.modelTime)) << c.what;
}

// The calling thread spins for the models' results only where that spares it a wake-up: for quick models,
// and for models whose results come within the watch while calls come back to back. Models slower than
// the watch are slept for even then, since the thread would be woken all the same.
TEST(TarvoProcessorFrame, CallerWatchesForResultsOnlyWhereTheyComeWithinTheWatch) {
    using std::chrono::microseconds;
    const struct {
        const char* what;
        bool spinningAllowed;
        microseconds modelTime;
        bool backToBack;
        bool watches;
    } cases[] = {
        {"quick models, calls far apart", true, microseconds{100}, false, true},
        {"models as quick as a wake-up", true, kShortWait, false, true},
        {"slower models, calls far apart", true, microseconds{300}, false, false},
        {"slower models, calls back to back", true, microseconds{300}, true, true},
        {"results due as the watch ends", true, kResultSpin, true, true},
        {"results due just after the watch", true, kResultSpin + microseconds{1}, true, false},
        {"4 ms models", true, microseconds{4000}, true, false},
        {"spinning not allowed", false, microseconds{100}, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.watches ? kResultSpin : microseconds{0}, resultWatch(c.spinningAllowed, c.modelTime, c.backToBack))
            << c.what;
}

}  // namespace
}  // namespace tarvo::test
