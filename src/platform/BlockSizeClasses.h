#pragma once

#include <bit>
#include <cstdint>

namespace tarvo::platform {

// Sizes of recycled blocks, in units of 64 bytes: 1, 2, 3, 4, then four steps per power of two (5, 6, 7, 8,
// 10, 12, 14, 16, 20, ...), so a block wastes at most a fifth of its size and a few dozen free lists cover
// every size worth keeping. Larger requests go to the system each time.
inline constexpr int64_t kSizeClassUnit = 64;
inline constexpr int32_t kNumSizeClasses = 60;  // up to 2^16 units: 4 MiB

constexpr int64_t sizeClassUnits(int32_t sizeClass) {
    if (sizeClass < 4) return sizeClass + 1;
    const int32_t octave = sizeClass / 4 + 1;
    const int64_t step = int64_t{1} << (octave - 2);
    return (int64_t{1} << octave) + (sizeClass % 4 + 1) * step;
}

constexpr int64_t sizeClassBytes(int32_t sizeClass) { return sizeClassUnits(sizeClass) * kSizeClassUnit; }

// The smallest class holding bytes, or -1 when bytes is beyond the largest class (or not positive).
constexpr int32_t sizeClassOf(int64_t bytes) {
    if (bytes <= 0 || bytes > sizeClassBytes(kNumSizeClasses - 1)) return -1;
    const int64_t units = (bytes + kSizeClassUnit - 1) / kSizeClassUnit;
    if (units <= 4) return static_cast<int32_t>(units - 1);
    const int32_t octave = std::bit_width(static_cast<uint64_t>(units - 1)) - 1;
    const int64_t step = int64_t{1} << (octave - 2);
    const int64_t stepsAbove = (units - (int64_t{1} << octave) + step - 1) / step;
    return static_cast<int32_t>(4 * (octave - 1) + stepsAbove - 1);
}

}  // namespace tarvo::platform
