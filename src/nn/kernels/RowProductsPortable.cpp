/*
 * Both row-product bodies over one-float lanes.
 */
#include "nn/kernels/RowProductsBody.h"
#include "nn/kernels/VectorLanesPortable.h"

namespace tarvo::kernels {

void addRowProductsPortable(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                            float* srcDst, int32_t n) {
    // With a width of one, every column is covered by 8-column blocks and then single columns, so
    // the masked tail is never reached.
    RowProductBlocks<PortableLanes, 8>::run(a, aStride, b, bStride, rows, srcDst, n);
}

void addDenseRowsPortable(const float* x, const float* weights, float* out, int32_t rows, int32_t channels) {
    // Eight accumulators: 8-column blocks tile 1 output row at a time, and leftover single columns
    // tile 8 rows.
    DenseTiles<PortableLanes, 8, 8, 8>::run(x, weights, out, rows, channels);
}

}  // namespace tarvo::kernels
