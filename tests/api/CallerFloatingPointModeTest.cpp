// A host calls in with its own floating-point mode: the call computes with denormals flushed and every
// exception masked (and set-up rounding to nearest) and hands the host's mode back unchanged, also when it
// fails or throws.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "ConvReference.h"
#include "LayerBodies.h"
#include "LoadedModel.h"
#include "LoadedProcessor.h"
#include "ModelBuilders.h"
#include "ProcessorModels.h"
#include "RandomValues.h"
#include "TarvoEngine.h"

namespace tarvo::test {
namespace {

#if defined(__SSE__) || defined(__x86_64__)
constexpr bool kHasControlWord = true;
uint32_t controlWord() { return _mm_getcsr(); }
void setControlWord(uint32_t word) { _mm_setcsr(word); }
#else
constexpr bool kHasControlWord = false;
uint32_t controlWord() { return 0; }
void setControlWord(uint32_t) {}
#endif

constexpr int kLeakyReLU = 12;

class CallerFloatingPointMode : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        if (!kHasControlWord) GTEST_SKIP() << "no floating-point control word on this processor";
        saved_ = controlWord();
    }
    void TearDown() override { setControlWord(saved_); }

private:
    uint32_t saved_ = 0;
};

// A leaky ReLU with slope 0.1 takes -1e-37 to -1e-38, below the smallest normal float: flushed, it is 0.
TEST_P(CallerFloatingPointMode, AddTensorComputesFlushedAndGivesTheModeBack) {
    LoadedModel model(singleLayerModel("leaky", kLeakyReLU, leakyReLUBody(0.1f)));
    ASSERT_NE(nullptr, model.handle());
    const std::vector<float> input(8, -1e-37f);
    const int32_t shape[3] = {1, 4, 2};

    setControlWord(GetParam());
    tarvoAddTensor(model.handle(), input.data(), 3, shape);
    const uint32_t after = controlWord();
    setControlWord(GetParam());
    const int32_t badShape[2] = {4, 2};
    EXPECT_THROW(tarvoAddTensor(model.handle(), input.data(), 2, badShape), std::invalid_argument);
    const uint32_t afterThrow = controlWord();

    EXPECT_EQ(GetParam(), after);
    EXPECT_EQ(GetParam(), afterThrow);
    for (float v : model.values()) EXPECT_EQ(0.0f, v);
}

// Audio of 1e-39, below the smallest normal float, is read as 0 when denormals count as zero, so the
// processor hands back exact zeros; unflushed, tiny values would come through the masks.
TEST_P(CallerFloatingPointMode, AddAudioComputesFlushedAndGivesTheModeBack) {
    constexpr int32_t kChannels = 2, kBlock = 160;
    const std::vector<float> planar(kBlock, 1e-39f), interleaved(size_t{kBlock} * kChannels, 1e-39f);
    const float* channels[kChannels] = {planar.data(), planar.data()};
    for (const bool isInterleaved : {false, true}) {
        SCOPED_TRACE(isInterleaved ? "interleaved" : "per channel");
        MaskModelSpec spec;
        spec.channels = kChannels;
        LoadedProcessor processor({maskModel(spec)}, kChannels, spec.sampleRate);
        ASSERT_NE(nullptr, processor.handle());
        for (int block = 0; block < 4; ++block) {
            setControlWord(GetParam());
            if (isInterleaved)
                tarvoAddAudioInterleaved(processor.handle(), interleaved.data(), kBlock);
            else
                tarvoAddAudio(processor.handle(), channels, kBlock);
            EXPECT_EQ(GetParam(), controlWord());
        }
        std::vector<std::vector<float>> out;
        processor.drain(out);
        ASSERT_GT(out[0].size(), size_t{kBlock});
        for (const auto& channel : out)
            for (float v : channel) ASSERT_EQ(0.0f, v);
    }
}

TEST_P(CallerFloatingPointMode, AddAudioGivesTheModeBackWhenAModelThrows) {
    MaskModelSpec broken;
    broken.inputCode = 5;  // loads, but cannot be packed
    const std::vector<std::vector<ModelFile>> sets = {{maskModel(broken)}, {maskModel(), maskModel(broken)}};
    const std::vector<float> input(200, 0.25f);
    const float* channels[1] = {input.data()};
    for (const auto& files : sets) {
        SCOPED_TRACE(std::to_string(files.size()) + " models");
        LoadedProcessor processor(files, 1, broken.sampleRate);
        ASSERT_NE(nullptr, processor.handle());
        setControlWord(GetParam());
        EXPECT_THROW(tarvoAddAudio(processor.handle(), channels, 200), std::runtime_error);
        EXPECT_EQ(GetParam(), controlWord());
        tarvoResetProcessorState(processor.handle());
        setControlWord(GetParam());
        EXPECT_THROW(tarvoAddAudioInterleaved(processor.handle(), input.data(), 200), std::runtime_error);
        EXPECT_EQ(GetParam(), controlWord());
    }
}

// The default word, one with a raised underflow flag and rounding toward zero, and one that traps
// overflow, division by zero and invalid operations.
INSTANTIATE_TEST_SUITE_P(HostModes, CallerFloatingPointMode, ::testing::Values(0x1F80u, 0x7F90u, 0x1900u));

// ---- a host that traps ----

// Where the C library can, traps go on in the SSE word and the x87 unit alike; elsewhere in the SSE word,
// where compiled float and double arithmetic runs.
constexpr uint32_t kTrapMasks = 0x0680;  // the SSE word's overflow, division-by-zero and invalid masks

void turnTrapsOn() {
#if defined(__GLIBC__)
    feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
#else
    setControlWord(controlWord() & ~kTrapMasks);
#endif
}

// The traps as turnTrapsOn left them: the SSE word's controls as they were then (its flags are the host's
// own arithmetic's too), and the x87 traps where the C library reports them.
bool trapsAsTurnedOn(uint32_t word) {
    constexpr uint32_t kFlags = 0x003F;
#if defined(__GLIBC__)
    if (fegetexcept() != (FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID)) return false;
#endif
    return (controlWord() & ~kFlags) == (word & ~kFlags);
}

// Weights of 1e30 take 3e38 past the largest float, and a sum of infinities of both signs is invalid.
ModelFile overflowingModel() {
    ConvParams conv;
    conv.kernelIn = 2;
    conv.weights = {1e30f, 1e30f};
    return singleLayerModel("conv", 2, convBody(conv));
}

// A host thread that traps overflow, division by zero and invalid operations makes every computing call with
// values that raise them inside the library, a residual level of 1e30 dB (a gain of 10^(5e28)) among them:
// the calls run with them masked, so no trap fires (one would end the test program with SIGFPE), and each
// gives the host its traps back.
TEST(CallerTraps, ComputingCallsMaskTheHostsTrapsAndGiveThemBack) {
    if (!kHasControlWord) GTEST_SKIP() << "no floating-point control word on this processor";
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        int32_t id;
        float value;
    } parameters[] = {
        {"residual level 1e30", int32_t(ParameterId::ResidualLevel), 1e30f},
        {"residual level -1e30", int32_t(ParameterId::ResidualLevel), -1e30f},
        {"residual level infinite", int32_t(ParameterId::ResidualLevel), kInf},
        {"mask shaping 1e30", int32_t(ParameterId::MaskShaping), 1e30f},
        {"mask shaping minus infinity", int32_t(ParameterId::MaskShaping), -kInf},
        {"bus gain infinite", int32_t(ParameterId::BusGain), kInf},
        {"bus gain 3e38", int32_t(ParameterId::BusGain) + 1, 3e38f},
        {"bus shaping -1e30", int32_t(ParameterId::BusShaping) + 1, -1e30f},
        {"high-band fill 1e30", int32_t(ParameterId::HighBandFillDisabled), 1e30f},
    };
    // Audio at the float's limits, infinities of both signs, zeros and a denormal.
    const float extremes[] = {3e38f, -3e38f, kInf, 0.0f, -kInf, 1e-40f, 1.0f, -3e38f};
    std::vector<float> interleaved(1000);
    for (size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = extremes[i % std::size(extremes)];
    std::vector<std::vector<float>> planar(2);
    for (size_t i = 0; i < interleaved.size(); ++i) planar[i % 2].push_back(interleaved[i]);
    MaskModelSpec spec;
    spec.channels = 2;
    const std::vector<float> tensor = {3e38f, 3e38f, kInf, -kInf, 0.0f, kInf, -3e38f, -3e38f};

    std::vector<std::string> trapsChangedBy;
    std::thread host([&] {
        turnTrapsOn();
        const uint32_t word = controlWord();
        const auto check = [&](const std::string& call) {
            if (!trapsAsTurnedOn(word)) trapsChangedBy.push_back(call);
        };
        for (const int numModels : {1, 2}) {
            const std::string road = numModels == 1 ? "processor: " : "separator: ";
            const LoadedProcessor processor(std::vector<ModelFile>(size_t(numModels), maskModel(spec)), 2,
                                            spec.sampleRate);
            check(road + "create");
            if (processor.handle() == nullptr) continue;
            for (const auto& p : parameters) {
                tarvoSetParameterValue(processor.handle(), p.id, p.value);
                check(road + "set " + p.what);
                tarvoGetParameterValue(processor.handle(), p.id);
                check(road + "get " + p.what);
            }
            processor.add(planar, 0, int32_t(planar[0].size()));
            check(road + "planar audio");
            processor.addInterleaved(planar, 0, int32_t(planar[0].size()));
            check(road + "interleaved audio");
            std::vector<std::vector<float>> out;
            processor.drain(out);
        }
        const LoadedModel model(overflowingModel());
        check("create model");
        if (model.handle() != nullptr) {
            model.add({1, 4, 2}, tensor);
            check("tensor");
        }
    });
    host.join();
    std::string calls;
    for (const std::string& call : trapsChangedBy) calls += "\n  " + call;
    EXPECT_TRUE(trapsChangedBy.empty()) << "the host's traps changed after:" << calls;
}

// ---- set-up in every rounding mode ----

struct RoundingMode {
    const char* name;
    int mode;
};
constexpr RoundingMode kRoundingModes[] = {
    {"to nearest", FE_TONEAREST}, {"upward", FE_UPWARD}, {"downward", FE_DOWNWARD}, {"toward zero", FE_TOWARDZERO}};

struct Created {
    void* handle;
    int roundingAfter;
    uint32_t wordAfter, wordBefore;
};

// Creates with the calling thread rounding in the given direction, and puts round-to-nearest back.
Created createRounding(int mode, const std::vector<const char*>& paths, int32_t channels, double rate) {
    Created created{};
    std::fesetround(mode);
    created.wordBefore = controlWord();
    created.handle = paths.size() == 1 ? tarvoCreateProcessor(paths[0], channels, rate)
                                       : tarvoCreateStemSeparator(static_cast<int32_t>(paths.size()),
                                                                  const_cast<const char**>(paths.data()), channels,
                                                                  rate);
    created.roundingAfter = std::fegetround();
    created.wordAfter = controlWord();
    std::fesetround(FE_TONEAREST);
    return created;
}

std::vector<float> pushAndDrain(void* handle, const std::vector<float>& interleaved, int32_t channels) {
    const auto frames = static_cast<int32_t>(interleaved.size() / size_t(channels));
    tarvoAddAudioInterleaved(handle, interleaved.data(), frames);
    std::vector<float> out(size_t(tarvoGetNumOfPendingSamples(handle)) * size_t(channels));
    EXPECT_TRUE(tarvoGetAudioInterleaved(handle, out.data(), tarvoGetNumOfPendingSamples(handle)));
    return out;
}

class SetUpRoundingMode : public ::testing::Test {
protected:
    void SetUp() override { saved_ = std::fegetround(); }
    void TearDown() override { std::fesetround(saved_); }

private:
    int saved_ = FE_TONEAREST;
};

// The rate scaling (a power of two, sizes rounded half to even) and the windows come out the same whatever
// the host's rounding: the processor made in each mode has the hop and latency of the one made rounding to
// nearest and gives the same output bits, its workers included.
TEST_F(SetUpRoundingMode, CreateMakesTheSameProcessorInEveryMode) {
    const struct {
        const char* what;
        double modelRate;
        int fft, frame, hop;
        int models;
        double rate;
        int32_t scaledHop;
    } cases[] = {
        {"24 kHz for a 48 kHz model", 48000.0, 1024, 1024, 256, 1, 24000.0, 128},
        {"hop 255 at half the rate", 44100.0, 1024, 1024, 255, 1, 22050.0, 128},
        {"48 kHz for a 44.1 kHz model", 44100.0, 256, 256, 64, 1, 48000.0, 128},
        {"two-model separator at half the rate", 48000.0, 1024, 1024, 256, 2, 24000.0, 128},
    };
    constexpr int32_t kChannels = 2;
    const std::vector<float> input = randomValues(4096 * kChannels, 71);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MaskModelSpec spec;
        spec.sampleRate = c.modelRate;
        spec.fftSize = c.fft;
        spec.frameSize = c.frame;
        spec.hopSize = c.hop;
        spec.channels = kChannels;
        const ModelFileSet files(std::vector<ModelFile>(size_t(c.models), maskModel(spec)));
        const ProcessorHandle reference = createProcessor(files, kChannels, c.rate);
        ASSERT_NE(nullptr, reference);
        TarvoProcessorInfo referenceInfo;
        tarvoGetProcessorInfo(reference.get(), &referenceInfo);
        const std::vector<float> expected = pushAndDrain(reference.get(), input, kChannels);
        ASSERT_FALSE(expected.empty());

        for (const RoundingMode& mode : kRoundingModes) {
            SCOPED_TRACE(mode.name);
            const Created created = createRounding(mode.mode, files.paths(), kChannels, c.rate);
            const ProcessorHandle processor(created.handle, &tarvoDeleteProcessor);
            EXPECT_EQ(mode.mode, created.roundingAfter);
            EXPECT_EQ(created.wordBefore, created.wordAfter);
            EXPECT_NE(nullptr, processor);
            if (processor == nullptr) continue;

            TarvoProcessorInfo info;
            tarvoGetProcessorInfo(processor.get(), &info);
            EXPECT_EQ(referenceInfo.latency, info.latency);
            tarvoAddAudioInterleaved(processor.get(), input.data(), c.scaledHop * 3 + 1);
            const int32_t pending = tarvoGetNumOfPendingSamples(processor.get());
            EXPECT_GT(pending, 0);
            EXPECT_EQ(0, pending % c.scaledHop) << pending << " samples pending: output comes in whole hops";
            tarvoResetProcessorState(processor.get());
            const std::vector<float> actual = pushAndDrain(processor.get(), input, kChannels);
            EXPECT_TRUE(expected.size() == actual.size() &&
                        std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)) == 0)
                << "the output differs from the processor made rounding to nearest";
        }
    }
}

TEST_F(SetUpRoundingMode, FailedCreatesGiveTheModeBack) {
    MaskModelSpec spec;
    const ModelFileSet files({maskModel(spec), maskModel(spec)});
    const std::vector<const char*> paths = files.paths();
    const std::string missing = std::string(paths[0]) + ".missing";
    const struct {
        const char* what;
        std::vector<const char*> paths;
        double rate;
    } cases[] = {
        {"a file that does not exist", {missing.c_str()}, spec.sampleRate},
        {"a rate at which the hop vanishes", {paths[0]}, 1.0},
        {"a separator whose second file does not exist", {paths[0], missing.c_str()}, spec.sampleRate},
    };
    for (const auto& c : cases) {
        for (const RoundingMode& mode : kRoundingModes) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode.name);
            const Created created = createRounding(mode.mode, c.paths, 1, c.rate);
            EXPECT_EQ(nullptr, created.handle);
            EXPECT_EQ(mode.mode, created.roundingAfter);
            EXPECT_EQ(created.wordBefore, created.wordAfter);
        }
    }
}

// The calls that compute round to nearest whatever the host's mode, so the output bits are those of a
// host rounding to nearest, on every road: planar and interleaved, one model and a separator, tensors and
// the decibel parameter. Each call gives the host its rounding back.
TEST_F(SetUpRoundingMode, ProcessingGivesTheSameBitsInEveryMode) {
    constexpr int32_t kChannels = 2, kFrames = 1500;
    const std::vector<float> interleaved = randomValues(size_t{kFrames} * kChannels, 73);
    std::vector<std::vector<float>> planar(kChannels);
    for (size_t i = 0; i < interleaved.size(); ++i) planar[i % kChannels].push_back(interleaved[i]);
    MaskModelSpec spec;
    spec.channels = kChannels;

    // Everything one stream gives back, read interleaved, with the calls made in the given rounding mode.
    const auto run = [&](const ModelFileSet& files, int mode, bool isInterleaved, int* roundingAfter) {
        const ProcessorHandle processor = createProcessor(files, kChannels, spec.sampleRate);
        std::vector<float> out;
        if (processor == nullptr) return out;
        std::fesetround(mode);
        tarvoSetParameterValue(processor.get(), static_cast<int32_t>(ParameterId::ResidualLevel), -7.3f);
        const float level = tarvoGetParameterValue(processor.get(), static_cast<int32_t>(ParameterId::ResidualLevel));
        const float* channels[kChannels] = {planar[0].data(), planar[1].data()};
        if (isInterleaved)
            tarvoAddAudioInterleaved(processor.get(), interleaved.data(), kFrames);
        else
            tarvoAddAudio(processor.get(), channels, kFrames);
        const int32_t pending = tarvoGetNumOfPendingSamples(processor.get());
        out.resize(size_t(pending) * kChannels);
        tarvoGetAudioInterleaved(processor.get(), out.data(), pending);
        *roundingAfter = std::fegetround();
        std::fesetround(FE_TONEAREST);
        out.push_back(level);
        return out;
    };
    for (const int numModels : {1, 3}) {
        const ModelFileSet files(std::vector<ModelFile>(size_t(numModels), maskModel(spec)));
        for (const bool isInterleaved : {false, true}) {
            int rounding = 0;
            const std::vector<float> expected = run(files, FE_TONEAREST, isInterleaved, &rounding);
            ASSERT_GT(expected.size(), size_t{1000});
            for (const RoundingMode& mode : kRoundingModes) {
                SCOPED_TRACE(std::to_string(numModels) + " models, " + (isInterleaved ? "interleaved, " : "planar, ") +
                             mode.name);
                const std::vector<float> actual = run(files, mode.mode, isInterleaved, &rounding);
                EXPECT_EQ(mode.mode, rounding);
                EXPECT_TRUE(expected.size() == actual.size() &&
                            std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)) == 0)
                    << "the output or the level read back differs from a host rounding to nearest";
            }
        }
    }

    // A leaky ReLU of slope 0.1: most products are inexact, so they round by the mode in force.
    const std::vector<float> input = randomValues(64, 75);
    const std::vector<int32_t> shape = {2, 8, 4};
    std::vector<float> expected;
    for (const RoundingMode& mode : kRoundingModes) {
        SCOPED_TRACE(std::string("tensor road, ") + mode.name);
        std::fesetround(mode.mode);
        LoadedModel model(singleLayerModel("leaky", kLeakyReLU, leakyReLUBody(0.1f)));
        model.add(shape, input);
        EXPECT_EQ(mode.mode, std::fegetround());
        std::fesetround(FE_TONEAREST);
        ASSERT_NE(nullptr, model.handle());
        const std::vector<float> actual = model.values();
        if (expected.empty()) expected = actual;
        ASSERT_EQ(expected.size(), actual.size());
        EXPECT_EQ(0, std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)));
    }
}

}  // namespace
}  // namespace tarvo::test
