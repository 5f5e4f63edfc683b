/*
 * Checks two accumulating row kernels on each supported CPU path against fused scalar references,
 * bit for bit. `addRowProducts` adds, column by column, the products of several strided rows of
 * two operands onto one output row. `addDenseRows` gives every output row i the sum over rows j of
 * x[j] × w[i][j]. Both add onto whatever the output already holds, so each test starts from set
 * values. The dispatch test runs the entry points without a path suffix under each supported path.
 */
#include "RoundedOnce.h"
#include "nn/kernels/RowProducts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RandomValues.h"
#include "platform/CpuPath.h"

namespace tarvo::kernels {
namespace {

using platform::CpuPath;
using RowFunction = void (*)(const float*, ptrdiff_t, const float*, ptrdiff_t, int32_t, float*, int32_t);
using DenseFunction = void (*)(const float*, const float*, float*, int32_t, int32_t);

// Holds one path's two kernels, called directly without dispatch.
struct Path {
    CpuPath path;
    RowFunction rows;
    DenseFunction dense;
};

const Path kPaths[] = {
    {CpuPath::portable, addRowProductsPortable, addDenseRowsPortable},
    {CpuPath::avx2Fma, addRowProductsAvx2, addDenseRowsAvx2},
    {CpuPath::avx512, addRowProductsAvx512, addDenseRowsAvx512},
};

// Column counts around the vector widths (8, 16) and the register blocks (64, 128).
const int32_t kColumnCounts[] = {1, 5, 8, 15, 16, 17, 40, 63, 64, 65, 127, 128, 130, 300};

TEST(RowProducts, EveryPathMatchesTheFusedReferenceBitForBit) {
    for (int32_t n : kColumnCounts) {
        for (int32_t rows : {1, 4}) {
            // Neither stride equals n, so a kernel that steps rows by n reads the wrong values.
            // For n = 5, rows of a start at 0, 8, 16, 24 and rows of b at 0, 10, 20, 30.
            const ptrdiff_t aStride = n + 3, bStride = 2 * n;
            // The last row of each operand ends at its buffer's end, so an over-read shows under AddressSanitizer.
            const auto a = test::randomValues(size_t((rows - 1) * aStride + n), 1, -2.0f, 2.0f);
            // Length (rows − 1) × stride + n: for n = 5, rows = 4 and bStride 10, that is 35
            // floats.
            const auto b = test::randomValues(size_t((rows - 1) * bStride + n), 2);
            const auto start = test::randomValues(size_t(n), 3);
            std::vector<float> expected = start;
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < n; ++c) expected[c] = test::roundedOnce(a[r * aStride + c], b[r * bStride + c], expected[c]);
            for (const Path& p : kPaths) {
                if (!platform::cpuSupports(p.path)) continue;
                // Each path starts from a fresh copy of start, because the kernel adds to out
                // instead of overwriting it.
                std::vector<float> out = start;
                p.rows(a.data(), aStride, b.data(), bStride, rows, out.data(), n);
                EXPECT_EQ(expected, out) << platform::cpuPathName(p.path) << " n " << n << " rows " << rows;
            }
        }
    }
}

// out[i][c] fuses x[j][c] × w[i][j][c] for j ascending onto its start value.
std::vector<float> denseReference(const std::vector<float>& x, const std::vector<float>& w, std::vector<float> out,
                                  int32_t rows, int32_t channels) {
    // w is indexed (i × rows + j) × channels + c. With rows = 3 and channels = 2, i = 1, j = 2, c
    // = 1 gives index 11.
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t c = 0; c < channels; ++c) {
            float acc = out[i * channels + c];
            for (int32_t j = 0; j < rows; ++j) acc = test::roundedOnce(x[j * channels + c], w[(i * rows + j) * channels + c], acc);
            out[i * channels + c] = acc;
        }
    return out;
}

// Row counts that leave output rows over after the multi-row tiles (of 8, 4 and 2 rows).
TEST(DenseRows, EveryPathMatchesTheFusedReferenceBitForBit) {
    for (int32_t channels : kColumnCounts) {
        // 13 splits as 8 + 4 + 1, 9 as 8 + 1 and 3 as 2 + 1, so the leftover rows reach every
        // smaller tile and the single row.
        for (int32_t rows : {1, 3, 9, 13}) {
            const auto x = test::randomValues(size_t(rows) * channels, 4, -2.0f, 2.0f);
            const auto w = test::randomValues(size_t(rows) * rows * channels, 5);
            const auto start = test::randomValues(size_t(rows) * channels, 6);
            const auto expected = denseReference(x, w, start, rows, channels);
            for (const Path& p : kPaths) {
                if (!platform::cpuSupports(p.path)) continue;
                std::vector<float> out = start;
                p.dense(x.data(), w.data(), out.data(), rows, channels);
                EXPECT_EQ(expected, out) << platform::cpuPathName(p.path) << " rows " << rows << " channels " << channels;
            }
        }
    }
}

TEST(RowProducts, DispatchRunsTheActivePath) {
    const int32_t rows = 3, n = 21;
    const auto a = test::randomValues(size_t(rows) * n, 7);
    const auto b = test::randomValues(size_t(rows) * rows * n, 8);
    // The expected sum starts from zeros, like the value-initialised dense and single buffers
    // below.
    const auto expected = denseReference(a, b, std::vector<float>(size_t(rows) * n), rows, n);
    for (CpuPath path : platform::supportedCpuPaths()) {
        platform::ScopedCpuPath scoped(path);
        std::vector<float> dense(size_t(rows) * n);
        std::vector<float> single(static_cast<size_t>(n));
        // With stride n, the first `rows` rows of b are w[0][j] for j ascending, since (0 × rows +
        // j) × n = j × n. So `addRowProducts` must reproduce dense output row 0.
        addDenseRows(a.data(), b.data(), dense.data(), rows, n);
        addRowProducts(a.data(), n, b.data(), n, rows, single.data(), n);  // output row 0 of the same sum
        EXPECT_EQ(expected, dense) << platform::cpuPathName(path);
        EXPECT_EQ(std::vector<float>(expected.begin(), expected.begin() + n), single) << platform::cpuPathName(path);
    }
}

}  // namespace
}  // namespace tarvo::kernels
