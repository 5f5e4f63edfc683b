#pragma once
// The portable path's lanes for the kernel bodies, with a fused multiply-add so that every term rounds once,
// as on the vector paths. PortableLanes is one float per "vector"; PortableBlockLanes<W> keeps W floats side
// by side for bodies tiled by whole vectors.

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
    static Vec add(Vec a, Vec b) { return a + b; }
    static Vec mul(Vec a, Vec b) { return a * b; }
    static Vec fma(Vec a, Vec b, Vec c) { return platform::fusedMultiplyAdd(a, b, c); }  // a × b + c, one rounding
    static float fmaScalar(float a, float b, float c) { return platform::fusedMultiplyAdd(a, b, c); }
};

template <int32_t W>
struct PortableBlockLanes {
    static constexpr int32_t kWidth = W;
    struct Vec {
        float lane[W];
    };

    static Vec zero() { return broadcast(0.0f); }
    static Vec broadcast(float value) {
        Vec r;
        for (float& l : r.lane) l = value;
        return r;
    }
    static Vec load(const float* p) { return loadFirst(p, W); }
    // Lanes from n on read as 0; only the first n floats are read or written.
    static Vec loadFirst(const float* p, int32_t n) {
        Vec r;
        for (int32_t i = 0; i < W; ++i) r.lane[i] = i < n ? p[i] : 0.0f;
        return r;
    }
    static void store(float* p, const Vec& v) { storeFirst(p, v, W); }
    static void storeFirst(float* p, const Vec& v, int32_t n) {
        for (int32_t i = 0; i < n; ++i) p[i] = v.lane[i];
    }
    static Vec add(const Vec& a, const Vec& b) {
        Vec r;
        for (int32_t i = 0; i < W; ++i) r.lane[i] = a.lane[i] + b.lane[i];
        return r;
    }
    static Vec mul(const Vec& a, const Vec& b) {
        Vec r;
        for (int32_t i = 0; i < W; ++i) r.lane[i] = a.lane[i] * b.lane[i];
        return r;
    }
    static Vec fma(const Vec& a, const Vec& b, const Vec& c) {
        Vec r;
        for (int32_t i = 0; i < W; ++i) r.lane[i] = platform::fusedMultiplyAdd(a.lane[i], b.lane[i], c.lane[i]);
        return r;
    }
    static float fmaScalar(float a, float b, float c) { return platform::fusedMultiplyAdd(a, b, c); }
};

}  // namespace
}  // namespace tarvo::kernels
