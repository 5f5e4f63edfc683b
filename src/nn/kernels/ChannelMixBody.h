#pragma once
// The channel-mix kernel over one instruction set's lanes L (VectorLanes*.h). Included only by the
// source of that set, which names its tile: kRows bins × kVecs vectors of output channels.

#include <cstddef>
#include <cstdint>

#include "nn/kernels/ChannelMix.h"

namespace tarvo::kernels {
namespace {

// The first n columns of a vector (all of them when n reaches the width, none below 1).
template <typename L>
typename L::Vec loadColumns(const float* p, int32_t n) {
    if (n >= L::kWidth) return L::load(p);
    return n > 0 ? L::loadFirst(p, n) : L::zero();
}

template <typename L>
void storeColumns(float* p, typename L::Vec v, int32_t n) {
    if (n >= L::kWidth) L::store(p, v);
    else if (n > 0) L::storeFirst(p, v, n);
}

template <typename L, int32_t kRows, int32_t kVecs>
struct ChannelMixTiles {
    using Vec = typename L::Vec;
    static constexpr int32_t kColumns = kVecs * L::kWidth;
    static_assert(kChannelMixPanel % kColumns == 0, "a tile covers whole parts of a panel");

    // rows bins × `columns` output channels (at most kColumns); panel points at the tile's first column.
    template <int32_t rows>
    static void tile(const float* source, const float* panel, const float* start, float* out, int32_t channels,
                     int32_t columns) {
        Vec acc[rows][kVecs];
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t v = 0; v < kVecs; ++v)
                acc[r][v] = loadColumns<L>(start + ptrdiff_t{r} * channels + v * L::kWidth, columns - v * L::kWidth);
        for (int32_t ci = 0; ci < channels; ++ci) {
            Vec weights[kVecs];
            for (int32_t v = 0; v < kVecs; ++v) weights[v] = L::load(panel + ptrdiff_t{ci} * kChannelMixPanel + v * L::kWidth);
            for (int32_t r = 0; r < rows; ++r) {
                const Vec s = L::broadcast(source[ptrdiff_t{r} * channels + ci]);
                for (int32_t v = 0; v < kVecs; ++v) acc[r][v] = L::fma(s, weights[v], acc[r][v]);
            }
        }
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t v = 0; v < kVecs; ++v)
                storeColumns<L>(out + ptrdiff_t{r} * channels + v * L::kWidth, acc[r][v], columns - v * L::kWidth);
    }

    // The last bins, fewer than kRows.
    template <int32_t rows>
    static void remainder(int32_t left, const float* source, const float* panel, const float* start, float* out,
                          int32_t channels, int32_t columns) {
        if constexpr (rows > 0) {
            if (left == rows) tile<rows>(source, panel, start, out, channels, columns);
            else remainder<rows - 1>(left, source, panel, start, out, channels, columns);
        }
    }

    // Panel by panel, so the panel's weights stay in the first-level cache while every bin passes.
    static void run(const float* source, const float* packed, const float* start, float* out, int32_t bins,
                    int32_t channels) {
        for (int32_t panelStart = 0; panelStart < channels; panelStart += kChannelMixPanel) {
            const float* panel = packed + ptrdiff_t{panelStart} * channels;
            for (int32_t c = panelStart; c < channels && c < panelStart + kChannelMixPanel; c += kColumns) {
                const int32_t columns = channels - c < kColumns ? channels - c : kColumns;
                const float* tilePanel = panel + (c - panelStart);
                int32_t f = 0;
                for (; f + kRows <= bins; f += kRows) {
                    const ptrdiff_t at = ptrdiff_t{f} * channels;
                    tile<kRows>(source + at, tilePanel, start + at + c, out + at + c, channels, columns);
                }
                if (f < bins) {
                    const ptrdiff_t at = ptrdiff_t{f} * channels;
                    remainder<kRows - 1>(bins - f, source + at, tilePanel, start + at + c, out + at + c, channels,
                                         columns);
                }
            }
        }
    }
};

}  // namespace
}  // namespace tarvo::kernels
