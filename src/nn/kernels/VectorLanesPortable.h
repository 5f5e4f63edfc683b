#pragma once
// One float per "vector": the portable path's lanes for the kernel bodies, with a fused multiply-add so that every
// term rounds once, as on the vector paths.

#include <cmath>
#include <cstdint>

#include "platform/FusedMultiplyAdd.h"

namespace tarvo::kernels {
namespace {

struct PortableLanes {
    using Vec = float;
    static constexpr int32_t kWidth = 1;

    static Vec zero() { return 0.0f; }
    static Vec broadcast(float value) { return value; }
    static Vec load(const float* p) { return *p; }
    static Vec loadFirst(const float* p, int32_t) { return *p; }
    static void store(float* p, Vec v) { *p = v; }
    static void storeFirst(float* p, Vec v, int32_t) { *p = v; }
    static Vec fma(Vec a, Vec b, Vec c) { return platform::fusedMultiplyAdd(a, b, c); }  // a × b + c, one rounding
};

}  // namespace
}  // namespace tarvo::kernels
