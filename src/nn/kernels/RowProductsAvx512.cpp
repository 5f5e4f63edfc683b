#include "nn/kernels/RowProducts.h"

#if defined(__AVX512F__)
#include "nn/kernels/RowProductsBody.h"
#include "nn/kernels/VectorLanesAvx512.h"
#endif

namespace tarvo::kernels {

void addRowProductsAvx512(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                          float* srcDst, int32_t n) {
#if defined(__AVX512F__)
    // 128 columns: 8 accumulators cover the multiply-add latency of two pipes.
    RowProductBlocks<Avx512Lanes, 8>::run(a, aStride, b, bStride, rows, srcDst, n);
#else
    addRowProductsPortable(a, aStride, b, bStride, rows, srcDst, n);
#endif
}

void addDenseRowsAvx512(const float* x, const float* weights, float* out, int32_t rows, int32_t channels) {
#if defined(__AVX512F__)
    // Blocks of 128 columns, up to 24 accumulators and 8 output rows a tile, in 32 registers.
    DenseTiles<Avx512Lanes, 8, 24, 8>::run(x, weights, out, rows, channels);
#else
    addDenseRowsPortable(x, weights, out, rows, channels);
#endif
}

}  // namespace tarvo::kernels
