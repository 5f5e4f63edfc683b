#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace tarvo::platform {

// a * b + c rounded once to float: the bits of a hardware fused multiply-add, on every system.
inline float fusedMultiplyAdd(float a, float b, float c) {
#if defined(_WIN32)
    // The MinGW-w64 run-time's fmaf does not round once, so the sum is formed here: the product of two
    // floats is exact in double, a two-sum gives the rounding error of adding c, and rounding the double
    // to odd before the final rounding to float makes the two roundings act as one.
    const double product = static_cast<double>(a) * static_cast<double>(b);
    const double addend = static_cast<double>(c);
    const double sum = product + addend;
    if (!std::isfinite(sum)) return static_cast<float>(sum);
    const double addendPart = sum - product;
    const double error = (product - (sum - addendPart)) + (addend - addendPart);
    auto bits = std::bit_cast<uint64_t>(sum);
    if (error != 0.0 && (bits & 1u) == 0) bits += (error > 0.0) == (sum > 0.0) ? 1 : -1;
    return static_cast<float>(std::bit_cast<double>(bits));
#else
    return std::fma(a, b, c);
#endif
}

}  // namespace tarvo::platform
