/*
 * Checks the status contract of the platform vector routines. A null operand with a positive count
 * returns kStatusNullPointer, and a count of zero or below returns kStatusSizeError; in both cases
 * nothing is written. Division by zero and logarithms of zero or negative values instead return
 * positive warning codes while still writing the IEEE results. The in-place division case checks
 * that the warning follows the divisors that were read, not the values that land in the output.
 * Every status, including unknown codes, must map to non-empty text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/Status.h"
#include "platform/Vectors.h"

namespace tarvo::platform {
namespace {

TEST(Vectors, NullOperandWithPositiveCountIsAnErrorAndWritesNothing) {
    // The 7s in out and the 5 in result are sentinels, so any write made before the null check
    // would change them.
    float a[3] = {1.0f, 2.0f, 3.0f};
    float out[3] = {7.0f, 7.0f, 7.0f};
    float result = 5.0f;

    EXPECT_EQ(kStatusNullPointer, add(nullptr, a, out, 3));
    EXPECT_EQ(kStatusNullPointer, add(a, nullptr, out, 3));
    EXPECT_EQ(kStatusNullPointer, add(a, a, nullptr, 3));
    EXPECT_EQ(kStatusNullPointer, divide(nullptr, a, out, 3));
    EXPECT_EQ(kStatusNullPointer, copyBytes(nullptr, out, 12));
    EXPECT_EQ(kStatusNullPointer, set(1.0f, nullptr, 3));
    EXPECT_EQ(kStatusNullPointer, normL2(nullptr, 3, &result));
    EXPECT_EQ(kStatusNullPointer, dotProduct(a, nullptr, 3, &result));
    EXPECT_EQ(kStatusNullPointer, magnitude(nullptr, out, 3));
    for (float v : out) EXPECT_EQ(7.0f, v);
    EXPECT_EQ(5.0f, result);
}

TEST(Vectors, NonPositiveCountIsASizeError) {
    float a[1] = {1.0f};
    float out[1] = {7.0f};
    // A zero count and a negative one, here -4 bytes, fail the same way.
    EXPECT_EQ(kStatusSizeError, add(a, a, out, 0));
    EXPECT_EQ(kStatusSizeError, copyBytes(a, out, -4));
    EXPECT_EQ(7.0f, out[0]);
}

TEST(Vectors, DivisionByZeroWarnsAndKeepsTheIeeeResults) {
    const float divisor[4] = {2.0f, 0.0f, 0.0f, -0.0f};
    const float dividend[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    float out[4] = {};

    EXPECT_EQ(kStatusDivideByZero, divide(divisor, dividend, out, 4));
    EXPECT_GT(kStatusDivideByZero, 0);
    // Each result is dividend over divisor: 1 / 2 gives 0.5, 1 / 0 gives infinity, 0 / 0 gives
    // NaN, and 1 / -0 gives negative infinity.
    EXPECT_EQ(0.5f, out[0]);
    EXPECT_EQ(std::numeric_limits<float>::infinity(), out[1]);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), out[3]);
}

// The in-place form overwrites the divisors, so the warning must not be judged on the results.
TEST(Vectors, DivisionWarningIsRightWhenWritingOverTheDivisors) {
    float divisor[2] = {0.0f, 4.0f};
    const float dividend[2] = {1.0f, 2.0f};
    // 1 / 0 lands in divisor[0] as infinity, and the status still reports the zero divisor that
    // was read.
    EXPECT_EQ(kStatusDivideByZero, divide(divisor, dividend, divisor, 2));
    EXPECT_EQ(std::numeric_limits<float>::infinity(), divisor[0]);

    float nonZero[2] = {4.0f, 8.0f};
    const float zeros[2] = {0.0f, 0.0f};
    // Zero dividends over the divisors 4 and 8 give zeros with no warning, even though the outputs
    // are all zero.
    EXPECT_EQ(kStatusOk, divide(nonZero, zeros, nonZero, 2));
    EXPECT_EQ(0.0f, nonZero[0]);
}

TEST(Vectors, LogarithmOfZeroOrNegativeWarnsAndKeepsTheIeeeResults) {
    const float zero[2] = {1.0f, 0.0f};
    const float negative[2] = {-1.0f, 1.0f};
    float out[2] = {};

    // log(1) gives 0 and log(0) gives negative infinity.
    EXPECT_EQ(kStatusLogOfZero, log(zero, out, 2));
    EXPECT_EQ(0.0f, out[0]);
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), out[1]);

    EXPECT_EQ(kStatusLogOfNegative, log(negative, out, 2));
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(0.0f, out[1]);

    EXPECT_GT(kStatusLogOfZero, 0);
    EXPECT_GT(kStatusLogOfNegative, 0);
}

TEST(Vectors, EveryStatusHasAText) {
    const int32_t statuses[] = {kStatusOk,          kStatusSizeError,    kStatusNullPointer,
                                kStatusNoMemory,    kStatusDivideByZero, kStatusLogOfZero,
                                kStatusLogOfNegative, -12345,            12345};
    for (int32_t status : statuses) {
        // -12345 and 12345 match no named status, so unknown codes must still get text.
        const char* text = statusText(status);
        ASSERT_NE(nullptr, text) << status;
        EXPECT_GT(std::strlen(text), 0u) << status;
    }
    EXPECT_NE(std::string(statusText(kStatusNullPointer)), statusText(kStatusSizeError));
}

}  // namespace
}  // namespace tarvo::platform
