/*
 * Routes both row-product sums to the AVX-512, AVX2-with-FMA or portable body, reading the
 * process's CPU path afresh on each call; each vector body falls back to the portable one when its
 * source is built without that instruction set.
 */
#include "nn/kernels/RowProducts.h"

#include "platform/CpuPath.h"

namespace tarvo::kernels {

void addRowProducts(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                    float* srcDst, int32_t n) {
    switch (platform::activeCpuPath()) {
    case platform::CpuPath::avx512: return addRowProductsAvx512(a, aStride, b, bStride, rows, srcDst, n);
    case platform::CpuPath::avx2Fma: return addRowProductsAvx2(a, aStride, b, bStride, rows, srcDst, n);
    case platform::CpuPath::portable: break;
    }
    // Portable, and any path value the switch does not list, ends up here after the break.
    addRowProductsPortable(a, aStride, b, bStride, rows, srcDst, n);
}

void addDenseRows(const float* x, const float* weights, float* out, int32_t rows, int32_t channels) {
    switch (platform::activeCpuPath()) {
    case platform::CpuPath::avx512: return addDenseRowsAvx512(x, weights, out, rows, channels);
    case platform::CpuPath::avx2Fma: return addDenseRowsAvx2(x, weights, out, rows, channels);
    case platform::CpuPath::portable: break;
    }
    addDenseRowsPortable(x, weights, out, rows, channels);
}

}  // namespace tarvo::kernels
