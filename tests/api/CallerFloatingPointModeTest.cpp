// A host calls in with its own floating-point mode: the call computes with denormals flushed and hands the
// host's mode back unchanged, also when it throws.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "LayerBodies.h"
#include "LoadedModel.h"
#include "LoadedProcessor.h"
#include "ModelBuilders.h"
#include "ProcessorModels.h"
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

// The default word, and one with a raised underflow flag and rounding toward zero.
INSTANTIATE_TEST_SUITE_P(HostModes, CallerFloatingPointMode, ::testing::Values(0x1F80u, 0x7F90u));

}  // namespace
}  // namespace tarvo::test
