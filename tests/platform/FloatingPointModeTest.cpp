#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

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
            const LibraryModeScope flushed;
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
            const LibraryModeScope flushed;
            throw std::runtime_error("model failed");
        },
        std::runtime_error);
    EXPECT_EQ(0x1F80u, floatingPointModeOfThisThread());
    EXPECT_GT(multiplyThroughMemory(1e-30f, 1e-10f), 0.0f);
}

TEST_F(FloatingPointModeTest, NestedScopesRestoreInTurn) {
    setFloatingPointModeOfThisThread(0x1F80);
    {
        const LibraryModeScope outer;
        {
            const LibraryModeScope inner;
            EXPECT_TRUE(flushToZeroEnabledOnThisThread());
        }
        EXPECT_TRUE(flushToZeroEnabledOnThisThread());
    }
    EXPECT_FALSE(flushToZeroEnabledOnThisThread());
}

// Set-up rounds to nearest whatever the host's direction, set on the SSE word alone or through the C
// library (x87 too); the host gets its rounding, flags and flush bits back, also past an exception.
TEST_F(FloatingPointModeTest, LibraryModeRoundsToNearestAndRestoresTheCallersMode) {
    struct Case {
        const char* name;
        int rounding;   // through the C library
        uint32_t word;  // then set on the SSE word
    };
    const Case cases[] = {
        {"default", FE_TONEAREST, 0x1F80},        {"upward", FE_UPWARD, 0x5F80},
        {"downward", FE_DOWNWARD, 0x3F80},        {"toward zero, underflow raised", FE_TOWARDZERO, 0x7F90},
        {"SSE word alone upward", FE_TONEAREST, 0x5F80}, {"flushing already", FE_TONEAREST, 0x9FC0},
    };
    for (const Case& c : cases) {
        for (const bool throws : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throws ? ", exception" : ""));
            std::fesetround(c.rounding);
            setFloatingPointModeOfThisThread(c.word);
            try {
                const LibraryModeScope libraryMode;
                EXPECT_EQ(FE_TONEAREST, std::fegetround());
                EXPECT_EQ(0u, floatingPointModeOfThisThread() & 0x6000u) << "SSE rounding to nearest";
                EXPECT_TRUE(flushToZeroEnabledOnThisThread());
                volatile double third = 1.0;
                third = third / 3.0;
                EXPECT_EQ(0x3FD5555555555555u, std::bit_cast<uint64_t>(double{third}));
                if (throws) throw std::runtime_error("set-up failed");
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(c.word, floatingPointModeOfThisThread());
            EXPECT_EQ(c.rounding, std::fegetround());
            std::fesetround(FE_TONEAREST);
        }
    }
}

}  // namespace
}  // namespace tarvo::platform
