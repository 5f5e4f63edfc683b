#pragma once

#include <algorithm>
#include <cstdint>

// Where a kernel that strides over bins meets the bins, and the bin layout the convolution kernels read:
// output position i meets bin origin + i * stride + j through frequency tap j. A frame split by bin phase
// modulo the stride ([channel][phase][bin / stride]) holds the bins of one tap over consecutive positions
// next to each other.
namespace tarvo {

// The bin that position 0 lines up with before tap 0; the division truncates toward zero.
inline int32_t frequencyOrigin(int32_t kernelFreq, int32_t stride) { return -((kernelFreq - stride) / 2); }

// Bins per tile of the layout changes below: a tile of frame rows stays in cache while every channel of it
// is moved.
inline constexpr int32_t kBinTile = 16;
// Floats of frame rows a tile of a strided split reads.
inline constexpr int64_t kPhaseTileFloats = int64_t{1} << 14;

// Values a strided split writes to each phase plane at once (see splitByPhase), 1 to kBinTile.
inline int32_t phaseRuns(int32_t stride, int32_t channels) {
    const int64_t strideFloats = std::max<int64_t>(int64_t{stride} * channels, 1);
    return static_cast<int32_t>(std::clamp<int64_t>(kPhaseTileFloats / strideFloats, 1, kBinTile));
}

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
    // Whole strides of bins a tile, so that each phase plane gets a run of up to kBinTile values (a cache line)
    // at once: planes a power of two apart share cache sets, and a value at a time to each of them would evict
    // the lines still being filled. The rows of a tile stay within kPhaseTileFloats.
    const int32_t span = phaseRuns(stride, channels) * stride;
    for (int32_t tile = 0; tile < bins; tile += span) {
        const int32_t tileEnd = std::min(bins, tile + span);
        const int32_t k0 = tile / stride;
        for (int32_t c = 0; c < channels; ++c) {
            float* planes = dst + int64_t{c} * stride * planeLength + k0;
            for (int32_t phase = 0; phase < stride; ++phase) {
                float* plane = planes + int64_t{phase} * planeLength;
                for (int32_t bin = tile + phase, k = 0; bin < tileEnd; bin += stride, ++k)
                    plane[k] = src[int64_t{bin} * channels + c];
            }
        }
    }
}

}  // namespace tarvo
