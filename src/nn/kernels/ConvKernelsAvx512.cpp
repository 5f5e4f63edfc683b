// The convolution kernels for AVX-512 (built with -mavx512f and friends).
#include "nn/kernels/ConvKernelsIsa.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace tarvo::kernels {
namespace {

struct Avx512 {
    static constexpr int kWidth = 16;
    using V = __m512;
    static __mmask16 mask(int n) { return static_cast<__mmask16>((1u << n) - 1u); }
    static V zero() { return _mm512_setzero_ps(); }
    static V set1(float x) { return _mm512_set1_ps(x); }
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static V loadPartial(const float* p, int n) { return _mm512_maskz_loadu_ps(mask(n), p); }
    static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    static void storePartial(float* p, V v, int n) { _mm512_mask_storeu_ps(p, mask(n), v); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static float fmaScalar(float a, float b, float c) {
        return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
    }
};

}  // namespace
}  // namespace tarvo::kernels

#include "nn/kernels/ConvKernelsBody.h"

namespace tarvo::kernels {

// 32 registers: tiles of 12 bins by two blocks (one vector each) of output channels.
const ConvKernelSet& avx512ConvKernels() {
    static const ConvKernelSet set{convFrameWith<Avx512, 2, 12>,
                                   depthwiseConvFrameWith<Avx512, 12>,
                                   transposedConvFrameWith<Avx512, 2, 12>,
                                   depthwiseTransposedConvFrameWith<Avx512, 12>,
                                   weightedFrameSumWith<Avx512>,
                                   centredBinFilterWith<Avx512>};
    return set;
}

}  // namespace tarvo::kernels
#endif
