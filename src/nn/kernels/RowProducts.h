#pragma once
// Sums of element-wise products over a run of rows: a block of columns stays in registers while every row
// pair adds its term. The dense layer's row sums and the self-attention history are this shape.

#include <cstddef>
#include <cstdint>

namespace tarvo::kernels {

// For r = 0, 1, ..., rows - 1 in turn: srcDst[c] = a[r × aStride + c] × b[r × bStride + c] + srcDst[c], one
// fused multiply-add per term, for every c < n. Runs the CPU path of the process (platform/CpuPath.h).
void addRowProducts(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                    float* srcDst, int32_t n);

// The dense sum of one frame: for every output row i < rows and j = 0, 1, ..., rows - 1 in turn:
// out[i][c] = x[j][c] × weights[i][j][c] + out[i][c], one fused multiply-add per term, for every c < channels.
// Frames are [rows][channels] and weights [rows][rows][channels], row-major. Several output rows share
// each load of x when a row holds few vectors.
void addDenseRows(const float* x, const float* weights, float* out, int32_t rows, int32_t channels);

// The paths themselves, the same bits each.
void addDenseRowsPortable(const float* x, const float* weights, float* out, int32_t rows, int32_t channels);
void addDenseRowsAvx2(const float* x, const float* weights, float* out, int32_t rows, int32_t channels);
void addDenseRowsAvx512(const float* x, const float* weights, float* out, int32_t rows, int32_t channels);
void addRowProductsPortable(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                            float* srcDst, int32_t n);
void addRowProductsAvx2(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                        float* srcDst, int32_t n);
void addRowProductsAvx512(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                          float* srcDst, int32_t n);

}  // namespace tarvo::kernels
