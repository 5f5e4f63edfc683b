// A host calls in with its own floating-point mode: the call computes with denormals flushed and hands the
// host's mode back unchanged, also when it throws.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "LayerBodies.h"
#include "LoadedModel.h"
#include "ModelBuilders.h"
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

// The default word, and one with a raised underflow flag and rounding toward zero.
INSTANTIATE_TEST_SUITE_P(HostModes, CallerFloatingPointMode, ::testing::Values(0x1F80u, 0x7F90u));

}  // namespace
}  // namespace tarvo::test
