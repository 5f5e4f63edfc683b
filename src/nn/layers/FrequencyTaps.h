#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// Frequency taps of a kernel that strides over bins, and the bin layout they work on. Tap j joins position i of the strided side with bin
// origin + i * stride + j of the other side. That side is kept split by bin phase modulo the stride
// ([phase][bin / stride]), so one tap over every position is a single contiguous run of one phase plane.
namespace tarvo {

struct TapRun {
    int32_t phase = 0;   // plane holding the tap's bins
    int32_t offset = 0;  // plane index for position 0 (may lie before the plane)
    int32_t first = 0;   // first position whose bin lies inside [0, bins)
    int32_t count = 0;   // positions from `first` on whose bin lies inside; 0 or less: none
};

// The bin that position 0 lines up with before tap 0; the division truncates toward zero.
inline int32_t frequencyOrigin(int32_t kernelFreq, int32_t stride) { return -((kernelFreq - stride) / 2); }

inline int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One run per tap for `positions` strided positions over `bins` bins.
inline std::vector<TapRun> tapRuns(int32_t kernelFreq, int32_t stride, int32_t positions, int32_t bins) {
    std::vector<TapRun> runs(static_cast<size_t>(kernelFreq));
    const int64_t origin = frequencyOrigin(kernelFreq, stride);
    for (int32_t j = 0; j < kernelFreq; ++j) {
        const int64_t start = origin + j;
        const int64_t offset = floorDiv(start, stride);
        const int64_t first = std::max<int64_t>(0, -floorDiv(start, stride));  // ceil(-start / stride)
        const int64_t last = std::min<int64_t>(positions - 1, floorDiv(bins - 1 - start, stride));
        runs[static_cast<size_t>(j)] = TapRun{static_cast<int32_t>(start - offset * stride),
                                              static_cast<int32_t>(offset), static_cast<int32_t>(first),
                                              static_cast<int32_t>(std::max<int64_t>(0, last - first + 1))};
    }
    return runs;
}

// Bins per tile of the layout changes below: a tile of frame rows stays in cache while every channel of it
// is moved.
inline constexpr int32_t kBinTile = 16;

// [bin][channel] to [channel][phase][bin / stride], each phase plane planeLength long.
inline void splitByPhase(const float* src, int32_t bins, int32_t channels, int32_t stride, int32_t planeLength,
                         float* dst) {
    if (stride == 1) {  // a plain transpose, without the phase bookkeeping
        for (int32_t tile = 0; tile < bins; tile += kBinTile) {
            const int32_t count = std::min(kBinTile, bins - tile);
            const float* rows = src + int64_t{tile} * channels;
            for (int32_t c = 0; c < channels; ++c) {
                float* plane = dst + int64_t{c} * planeLength + tile;
                for (int32_t k = 0; k < count; ++k) plane[k] = rows[int64_t{k} * channels + c];
            }
        }
        return;
    }
    for (int32_t tile = 0; tile < bins; tile += kBinTile) {
        const int32_t tileEnd = std::min(bins, tile + kBinTile);
        for (int32_t c = 0; c < channels; ++c) {
            float* planes = dst + int64_t{c} * stride * planeLength;
            for (int32_t bin = tile, phase = tile % stride, k = tile / stride; bin < tileEnd; ++bin) {
                planes[int64_t{phase} * planeLength + k] = src[int64_t{bin} * channels + c];
                if (++phase == stride) phase = 0, ++k;
            }
        }
    }
}

// The inverse: [channel][phase][bin / stride] to [bin][channel].
inline void joinPhases(const float* src, int32_t bins, int32_t channels, int32_t stride, int32_t planeLength,
                       float* dst) {
    for (int32_t tile = 0; tile < bins; tile += kBinTile) {
        const int32_t tileEnd = std::min(bins, tile + kBinTile);
        for (int32_t c = 0; c < channels; ++c) {
            const float* planes = src + int64_t{c} * stride * planeLength;
            for (int32_t bin = tile, phase = tile % stride, k = tile / stride; bin < tileEnd; ++bin) {
                dst[int64_t{bin} * channels + c] = planes[int64_t{phase} * planeLength + k];
                if (++phase == stride) phase = 0, ++k;
            }
        }
    }
}

}  // namespace tarvo
