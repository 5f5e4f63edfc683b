#pragma once
// Eight floats per vector for the kernel bodies; included only by sources built with AVX2 and FMA.

#include <immintrin.h>

#include <cstdint>

namespace tarvo::kernels {
namespace {

struct Avx2Lanes {
    using Vec = __m256;
    static constexpr int32_t kWidth = 8;

    // Lanes below n set; masked-off lanes are neither read nor written, so partial rows stay in bounds.
    static __m256i firstLanes(int32_t n) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static Vec zero() { return _mm256_setzero_ps(); }
    static Vec broadcast(float value) { return _mm256_set1_ps(value); }
    static Vec load(const float* p) { return _mm256_loadu_ps(p); }
    static Vec loadFirst(const float* p, int32_t n) { return _mm256_maskload_ps(p, firstLanes(n)); }
    static void store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
    static void storeFirst(float* p, Vec v, int32_t n) { _mm256_maskstore_ps(p, firstLanes(n), v); }
    static Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
    static Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
    static Vec fma(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }  // a × b + c, one rounding
    static float fmaScalar(float a, float b, float c) {
        return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
    }
};

}  // namespace
}  // namespace tarvo::kernels
