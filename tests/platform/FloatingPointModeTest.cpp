#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "platform/FloatingPointMode.h"

namespace tarvo::platform {
namespace {

float multiplyThroughMemory(float a, float b) {
    volatile float x = a;
    volatile float y = b;
    return x * y;
}

// Puts the test thread's own mode back whatever a case did.
class FloatingPointModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = floatingPointModeOfThisThread();
        if (saved_ == 0) GTEST_SKIP() << "no floating-point control word on this processor";
    }
    void TearDown() override { setFloatingPointModeOfThisThread(saved_); }

private:
    uint32_t saved_ = 0;
};

// MXCSR words a host may run with: the default, either flag alone, both, a raised underflow flag and a
// rounding mode of its own. The scope flushes inside and gives back the same word bit for bit.
TEST_F(FloatingPointModeTest, ScopeFlushesInsideAndRestoresTheCallersWord) {
    struct Case {
        const char* name;
        uint32_t word;
    };
    const Case cases[] = {
        {"default", 0x1F80}, {"flush to zero only", 0x9F80}, {"denormals are zero only", 0x1FC0},
        {"both", 0x9FC0},    {"underflow raised", 0x1F90},   {"round toward zero", 0x7F80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFloatingPointModeOfThisThread(c.word);
        {
            const FlushToZeroScope flushed;
            EXPECT_TRUE(flushToZeroEnabledOnThisThread());
            EXPECT_EQ(0.0f, multiplyThroughMemory(1e-30f, 1e-10f));
            EXPECT_EQ(0.0f, multiplyThroughMemory(std::numeric_limits<float>::denorm_min(), 2.0f));
        }
        EXPECT_EQ(c.word, floatingPointModeOfThisThread());
    }
}

TEST_F(FloatingPointModeTest, ScopeRestoresTheWordWhenAnExceptionPasses) {
    setFloatingPointModeOfThisThread(0x1F80);
    EXPECT_THROW(
        {
            const FlushToZeroScope flushed;
            throw std::runtime_error("model failed");
        },
        std::runtime_error);
    EXPECT_EQ(0x1F80u, floatingPointModeOfThisThread());
    EXPECT_GT(multiplyThroughMemory(1e-30f, 1e-10f), 0.0f);
}

TEST_F(FloatingPointModeTest, NestedScopesRestoreInTurn) {
    setFloatingPointModeOfThisThread(0x1F80);
    {
        const FlushToZeroScope outer;
        {
            const FlushToZeroScope inner;
            EXPECT_TRUE(flushToZeroEnabledOnThisThread());
        }
        EXPECT_TRUE(flushToZeroEnabledOnThisThread());
    }
    EXPECT_FALSE(flushToZeroEnabledOnThisThread());
}

}  // namespace
}  // namespace tarvo::platform
