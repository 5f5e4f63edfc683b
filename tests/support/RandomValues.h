#pragma once
// Reproducible test data: the same seed gives the same values on every run and platform.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tarvo::test {

// Uniform values in [lo, hi) from a Mersenne twister seeded with `seed`.
inline std::vector<float> randomValues(size_t count, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(lo, hi);
    std::vector<float> values(count);
    for (float& value : values) value = distribution(generator);
    return values;
}

// Values in [-1, 1) from a linear congruential sequence, independent of the standard library's generators.
inline std::vector<float> congruentialValues(size_t count, uint32_t seed) {
    std::vector<float> values(count);
    for (float& v : values) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return values;
}

}  // namespace tarvo::test
