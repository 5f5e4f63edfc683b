/*
 * Checks fusedMultiplyAdd in two ways. Hand-picked cases have exactly known single-rounded
 * results. On x86-64 with GCC or Clang, a million random triples are also compared bit for bit
 * with the processor's own fused instruction, half of them ordinary values and half raw bit
 * patterns; that test skips when the processor lacks FMA.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "platform/FusedMultiplyAdd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarvo::platform {
namespace {

TEST(FusedMultiplyAdd, RoundsOnceWhereSeparateStepsDiffer) {
    // e is 2^-12, so every product and sum below is exactly representable and the expected values
    // need no rounding.
    const float e = 1.0f / 4096.0f;
    const struct {
        float a, b, c, expected;
    } cases[] = {
        // (1 + 2^-12)^2 - 1 = 2^-11 + 2^-24: rounding the product first loses the 2^-24 (a tie to even).
        {1.0f + e, 1.0f + e, -1.0f, 2.0f * e + e * e},
        {1.0f + e, 1.0f - e, -1.0f, -e * e},
        {3.0f, 5.0f, -15.0f, 0.0f},
        {-2.0f, 0.5f, 0.25f, -0.75f},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, fusedMultiplyAdd(c.a, c.b, c.c)) << c.a << " " << c.b << " " << c.c;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The target attribute allows FMA instructions in this one function only, so it must be called
// only after the runtime check below.
[[gnu::target("fma")]] float hardwareFma(float a, float b, float c) {
    return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}

// Every bit pattern class: ordinary values, huge and tiny exponents, infinities and NaNs.
TEST(FusedMultiplyAdd, SameBitsAsTheProcessorsFusedMultiplyAdd) {
    if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no fused multiply-add on this processor";
    std::mt19937 random(7);
    std::uniform_real_distribution<float> ordinary(-10.0f, 10.0f);
    std::uniform_int_distribution<uint32_t> anyBits;
    for (int i = 0; i < 1000000; ++i) {
        float a, b, c;
        if (i % 2 == 0) {
            a = ordinary(random), b = ordinary(random), c = ordinary(random);
        } else {
            a = std::bit_cast<float>(anyBits(random)), b = std::bit_cast<float>(anyBits(random));
            c = std::bit_cast<float>(anyBits(random));
        }
        const float want = hardwareFma(a, b, c), got = fusedMultiplyAdd(a, b, c);
        // x != x holds only for NaN, so two NaNs of any sign or payload count as equal; a NaN on
        // one side only still reaches the bit comparison and fails.
        if (want != want && got != got) continue;  // NaN payloads may differ
        ASSERT_EQ(std::bit_cast<uint32_t>(want), std::bit_cast<uint32_t>(got)) << a << " * " << b << " + " << c;
    }
}
#endif

}  // namespace
}  // namespace tarvo::platform
