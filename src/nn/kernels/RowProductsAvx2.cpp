#include "nn/kernels/RowProducts.h"

#if defined(__AVX2__) && defined(__FMA__)
#include "nn/kernels/RowProductsBody.h"
#include "nn/kernels/VectorLanesAvx2.h"
#endif

namespace tarvo::kernels {

void addRowProductsAvx2(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                        float* srcDst, int32_t n) {
#if defined(__AVX2__) && defined(__FMA__)
    // 64 columns: 8 accumulators cover the multiply-add latency of two pipes.
    RowProductBlocks<Avx2Lanes, 8>::run(a, aStride, b, bStride, rows, srcDst, n);
#else
    addRowProductsPortable(a, aStride, b, bStride, rows, srcDst, n);
#endif
}

void addDenseRowsAvx2(const float* x, const float* weights, float* out, int32_t rows, int32_t channels) {
#if defined(__AVX2__) && defined(__FMA__)
    // Blocks of 32 columns, up to 8 accumulators and 8 output rows a tile, in 16 registers.
    DenseTiles<Avx2Lanes, 4, 8, 8>::run(x, weights, out, rows, channels);
#else
    addDenseRowsPortable(x, weights, out, rows, channels);
#endif
}

}  // namespace tarvo::kernels
