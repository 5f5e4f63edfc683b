#pragma once
// The row-product kernel over one instruction set's lanes L (VectorLanes*.h). Included only by the
// source of that set, which names its block width in vectors.

#include <cstddef>
#include <cstdint>

#include "nn/kernels/RowProducts.h"

namespace tarvo::kernels {
namespace {

template <typename L, int32_t kVecs>
struct RowProductBlocks {
    using Vec = typename L::Vec;

    // vecs whole vectors of columns.
    template <int32_t vecs>
    static void block(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                      float* srcDst) {
        Vec acc[vecs];
        for (int32_t v = 0; v < vecs; ++v) acc[v] = L::load(srcDst + v * L::kWidth);
        for (int32_t r = 0; r < rows; ++r) {
            const float* x = a + r * aStride;
            const float* y = b + r * bStride;
            for (int32_t v = 0; v < vecs; ++v)
                acc[v] = L::fma(L::load(x + v * L::kWidth), L::load(y + v * L::kWidth), acc[v]);
        }
        for (int32_t v = 0; v < vecs; ++v) L::store(srcDst + v * L::kWidth, acc[v]);
    }

    // The last n columns, fewer than a vector: masked, so no row is read past its end.
    static void partial(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                        float* srcDst, int32_t n) {
        Vec acc = L::loadFirst(srcDst, n);
        for (int32_t r = 0; r < rows; ++r) acc = L::fma(L::loadFirst(a + r * aStride, n), L::loadFirst(b + r * bStride, n), acc);
        L::storeFirst(srcDst, acc, n);
    }

    static void run(const float* a, ptrdiff_t aStride, const float* b, ptrdiff_t bStride, int32_t rows,
                    float* srcDst, int32_t n) {
        constexpr int32_t kBlock = kVecs * L::kWidth;
        int32_t c = 0;
        for (; c + kBlock <= n; c += kBlock) block<kVecs>(a + c, aStride, b + c, bStride, rows, srcDst + c);
        for (; c + L::kWidth <= n; c += L::kWidth) block<1>(a + c, aStride, b + c, bStride, rows, srcDst + c);
        if (c < n) partial(a + c, aStride, b + c, bStride, rows, srcDst + c, n - c);
    }
};

// Tiles of kRows output rows × kVecs vectors of channels, kRows × kVecs being the accumulators the set keeps
// busy; the last vector may be partial (masked, never read or written past the row). Columns go in blocks of
// kBlockVecs vectors. Every output row of a tile reads its own stream of weights: a few streams in flight
// fetch faster than one, many more than kMaxRows slower.
template <typename L, int32_t kBlockVecs, int32_t kAccumulators, int32_t kMaxRows>
struct DenseTiles {
    using Vec = typename L::Vec;

    template <bool partial>
    static Vec loadVec(const float* p, bool last, int32_t lanes) {
        return partial && last ? L::loadFirst(p, lanes) : L::load(p);
    }
    template <bool partial>
    static void storeVec(float* p, Vec v, bool last, int32_t lanes) {
        if (partial && last) L::storeFirst(p, v, lanes);
        else L::store(p, v);
    }

    template <int32_t kRows, int32_t kVecs, bool partial>
    static void tile(const float* x, const float* w, float* out, int32_t rows, int32_t channels, int32_t lanes) {
        const ptrdiff_t rowWeights = ptrdiff_t{rows} * channels;
        Vec acc[kRows][kVecs];
        for (int32_t r = 0; r < kRows; ++r)
            for (int32_t v = 0; v < kVecs; ++v)
                acc[r][v] = loadVec<partial>(out + ptrdiff_t{r} * channels + v * L::kWidth, v == kVecs - 1, lanes);
        for (int32_t j = 0; j < rows; ++j) {
            const float* xj = x + ptrdiff_t{j} * channels;
            const float* wj = w + ptrdiff_t{j} * channels;
            Vec xv[kVecs];
            for (int32_t v = 0; v < kVecs; ++v) xv[v] = loadVec<partial>(xj + v * L::kWidth, v == kVecs - 1, lanes);
            for (int32_t r = 0; r < kRows; ++r)
                for (int32_t v = 0; v < kVecs; ++v)
                    acc[r][v] = L::fma(xv[v], loadVec<partial>(wj + r * rowWeights + v * L::kWidth, v == kVecs - 1, lanes),
                                       acc[r][v]);
        }
        for (int32_t r = 0; r < kRows; ++r)
            for (int32_t v = 0; v < kVecs; ++v)
                storeVec<partial>(out + ptrdiff_t{r} * channels + v * L::kWidth, acc[r][v], v == kVecs - 1, lanes);
    }

    // Every output row over kVecs vectors of channels starting at column c.
    template <int32_t kVecs, bool partial>
    static void columns(const float* x, const float* weights, float* out, int32_t rows, int32_t channels, int32_t c,
                        int32_t lanes) {
        constexpr int32_t kFit = kAccumulators / kVecs > 0 ? kAccumulators / kVecs : 1;
        constexpr int32_t kRows = kFit < kMaxRows ? kFit : kMaxRows;
        const ptrdiff_t rowWeights = ptrdiff_t{rows} * channels;
        int32_t i = 0;
        for (; i + kRows <= rows; i += kRows)
            tile<kRows, kVecs, partial>(x + c, weights + i * rowWeights + c, out + ptrdiff_t{i} * channels + c, rows,
                                        channels, lanes);
        for (; i < rows; ++i)
            tile<1, kVecs, partial>(x + c, weights + i * rowWeights + c, out + ptrdiff_t{i} * channels + c, rows,
                                    channels, lanes);
    }

    // The columns left after the wide blocks: vecs vectors (at most kBlockVecs), the last one partial
    // when lanes is below the width.
    template <int32_t kVecs>
    static void rest(int32_t vecs, const float* x, const float* weights, float* out, int32_t rows, int32_t channels,
                     int32_t c, int32_t lanes) {
        if constexpr (kVecs > 0) {
            if (vecs != kVecs) return rest<kVecs - 1>(vecs, x, weights, out, rows, channels, c, lanes);
            if (lanes < L::kWidth) columns<kVecs, true>(x, weights, out, rows, channels, c, lanes);
            else columns<kVecs, false>(x, weights, out, rows, channels, c, lanes);
        }
    }

    static void run(const float* x, const float* weights, float* out, int32_t rows, int32_t channels) {
        constexpr int32_t kBlock = kBlockVecs * L::kWidth;
        int32_t c = 0;
        for (; c + kBlock <= channels; c += kBlock)
            columns<kBlockVecs, false>(x, weights, out, rows, channels, c, L::kWidth);
        const int32_t left = channels - c;
        if (left == 0) return;
        const int32_t vecs = (left + L::kWidth - 1) / L::kWidth;
        rest<kBlockVecs>(vecs, x, weights, out, rows, channels, c, left - (vecs - 1) * L::kWidth);
    }
};

}  // namespace
}  // namespace tarvo::kernels
