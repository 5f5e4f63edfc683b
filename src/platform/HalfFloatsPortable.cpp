#include <bit>

#include "platform/HalfFloats.h"

namespace tarvo::platform {

namespace {

// 2^-14, the smallest normal float16, as float bits.
constexpr uint32_t kHalfMinNormalBits = 113u << 23;

float halfToFloatBits(uint16_t word) {
    const uint32_t sign = static_cast<uint32_t>(word & 0x8000) << 16;
    const uint32_t rest = word & 0x7FFFu;
    // Exponents 1 to 31: move the fields into place and rebias the exponent from 15 to 127.
    const uint32_t normal = (rest << 13) + (112u << 23);
    // Exponent 0: m × 2^-24 as (2^-14 + m × 2^-24) - 2^-14, exact and free of denormal operands.
    const float subnormal = std::bit_cast<float>(kHalfMinNormalBits | (rest << 13)) -
                            std::bit_cast<float>(kHalfMinNormalBits);
    const uint32_t magnitude = rest >= 0x0400 ? normal : std::bit_cast<uint32_t>(subnormal);
    return std::bit_cast<float>(sign | magnitude);
}

}  // namespace

void halfsToFloatsPortable(const uint16_t* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = halfToFloatBits(src[i]);
}

}  // namespace tarvo::platform
