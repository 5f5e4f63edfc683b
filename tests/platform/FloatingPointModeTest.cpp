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

// Hosts that trap some exceptions in the SSE word: inside, every one is masked, so an overflow gives an
// infinity and traps nothing; afterwards the host has its word back bit for bit, its traps and its own
// flags, and none of those raised inside.
TEST_F(FloatingPointModeTest, ScopeMasksEveryExceptionInsideAndGivesTheTrapsBack) {
    struct Case {
        const char* name;
        uint32_t word;
    };
    const Case cases[] = {
        {"overflow trapped", 0x1B80},
        {"all but inexact trapped", 0x1000},
        {"overflow, division and invalid trapped, rounding down, inexact raised", 0x3920},
    };
    for (const Case& c : cases) {
        for (const bool throws : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throws ? ", exception" : ""));
            uint32_t inside = 0;
            float overflowed = 0.0f;
            setFloatingPointModeOfThisThread(c.word);
            try {
                const LibraryModeScope libraryMode;
                inside = floatingPointModeOfThisThread();
                overflowed = multiplyThroughMemory(3e38f, 3e38f);
                if (throws) throw std::runtime_error("set-up failed");
            } catch (const std::runtime_error&) {
            }
            const uint32_t after = floatingPointModeOfThisThread();
            setFloatingPointModeOfThisThread(0x1F80);
            EXPECT_EQ(0x1F80u, inside & 0x1F80u);
            EXPECT_EQ(std::numeric_limits<float>::infinity(), overflowed);
            EXPECT_EQ(c.word, after);
        }
    }
}

#if defined(__GLIBC__) && defined(__x86_64__)
long double timesTwoThroughMemory(long double x) {
    volatile long double y = x;
    return y * 2.0L;
}

// The x87 unit, which long double arithmetic uses, has traps and flags of its own: a host's overflow trap is
// masked inside, and afterwards its control word and its flags are back, without the overflow raised inside
// (a flag left raised under an unmasked trap would fire at the host's next x87 instruction).
TEST_F(FloatingPointModeTest, ScopeMasksTheX87TrapsInsideAndGivesItsEnvironmentBack) {
    std::fenv_t saved;
    std::fegetenv(&saved);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_DOWNWARD);
    feenableexcept(FE_OVERFLOW | FE_DIVBYZERO);
    volatile long double third = 1.0L;
    third = third / 3.0L;  // raises the x87 inexact flag, the host's own
    std::fenv_t before, after;
    std::fegetenv(&before);
    long double overflowed = 0.0L;
    int roundingInside = -1, trapsInside = -1;
    {
        const LibraryModeScope libraryMode;
        roundingInside = std::fegetround();
        trapsInside = fegetexcept();
        overflowed = timesTwoThroughMemory(std::numeric_limits<long double>::max());
    }
    std::fegetenv(&after);
    std::fesetenv(&saved);
    EXPECT_EQ(FE_TONEAREST, roundingInside);
    EXPECT_EQ(0, trapsInside);
    EXPECT_EQ(std::numeric_limits<long double>::infinity(), overflowed);
    EXPECT_EQ(before.__control_word, after.__control_word);
    EXPECT_EQ(before.__status_word & FE_ALL_EXCEPT, after.__status_word & FE_ALL_EXCEPT);
    EXPECT_EQ(before.__mxcsr, after.__mxcsr);
}
#endif

}  // namespace
}  // namespace tarvo::platform
