#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace tarvo::test {

// a * b + c rounded once to float, for references that must match fused multiply-adds bit for bit. The
// MinGW-w64 run-time's fmaf rounds twice, so the sum is worked out in double there: the product is exact,
// a two-sum gives the error of adding c, and rounding to odd first keeps the final rounding the only one.
inline float roundedOnce(float a, float b, float c) {
#if defined(_WIN32)
    const double product = double(a) * double(b);
    const double sum = product + double(c);
    if (!std::isfinite(sum)) return float(sum);
    const double cPart = sum - product;
    const double error = (product - (sum - cPart)) + (double(c) - cPart);
    auto bits = std::bit_cast<uint64_t>(sum);
    if (error != 0.0 && (bits & 1u) == 0) bits += (error > 0.0) == (sum > 0.0) ? 1 : -1;
    return float(std::bit_cast<double>(bits));
#else
    return std::fma(a, b, c);
#endif
}

}  // namespace tarvo::test
