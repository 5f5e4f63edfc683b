// The convolution kernels for AVX2 with FMA (built with -mavx2 -mfma).
#include "nn/kernels/ConvKernelsIsa.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace tarvo::kernels {
namespace {

struct Avx2 {
    static constexpr int kWidth = 8;
    using V = __m256;
    static __m256i mask(int n) { return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }
    static V zero() { return _mm256_setzero_ps(); }
    static V set1(float x) { return _mm256_set1_ps(x); }
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static V loadPartial(const float* p, int n) { return _mm256_maskload_ps(p, mask(n)); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static void storePartial(float* p, V v, int n) { _mm256_maskstore_ps(p, mask(n), v); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static float fmaScalar(float a, float b, float c) {
        return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
    }
};

}  // namespace
}  // namespace tarvo::kernels

#include "nn/kernels/ConvKernelsBody.h"

namespace tarvo::kernels {

// 16 registers: tiles of 6 bins by one block (two vectors) of output channels; depthwise, 4 bins by one
// vector with their input rows.
const ConvKernelSet& avx2ConvKernels() {
    static const ConvKernelSet set{convFrameWith<Avx2, 1, 6>,
                                   depthwiseConvFrameWith<Avx2, 4>,
                                   transposedConvFrameWith<Avx2, 1, 6>,
                                   depthwiseTransposedConvFrameWith<Avx2, 4>,
                                   weightedFrameSumWith<Avx2>,
                                   centredBinFilterWith<Avx2>};
    return set;
}

}  // namespace tarvo::kernels
#endif
