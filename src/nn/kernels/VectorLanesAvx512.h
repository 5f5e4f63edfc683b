#pragma once
// Sixteen floats per vector for the kernel bodies; included only by sources built with AVX-512.

#include <immintrin.h>

#include <cstdint>

namespace tarvo::kernels {
namespace {

struct Avx512Lanes {
    using Vec = __m512;
    static constexpr int32_t kWidth = 16;

    // Lanes below n set; masked-off lanes are neither read nor written, so partial rows stay in bounds.
    static __mmask16 firstLanes(int32_t n) { return static_cast<__mmask16>((1u << n) - 1u); }
    static Vec zero() { return _mm512_setzero_ps(); }
    static Vec broadcast(float value) { return _mm512_set1_ps(value); }
    static Vec load(const float* p) { return _mm512_loadu_ps(p); }
    static Vec loadFirst(const float* p, int32_t n) { return _mm512_maskz_loadu_ps(firstLanes(n), p); }
    static void store(float* p, Vec v) { _mm512_storeu_ps(p, v); }
    static void storeFirst(float* p, Vec v, int32_t n) { _mm512_mask_storeu_ps(p, firstLanes(n), v); }
    static Vec add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm512_mul_ps(a, b); }
    static Vec fma(Vec a, Vec b, Vec c) { return _mm512_fmadd_ps(a, b, c); }  // a × b + c, one rounding
    static float fmaScalar(float a, float b, float c) {
        return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
    }
};

}  // namespace
}  // namespace tarvo::kernels
