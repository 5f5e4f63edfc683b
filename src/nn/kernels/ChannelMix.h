#pragma once
// Channel mixing of a frame through a square matrix: every bin's row of channels times the matrix, added
// to a start row (a bias). A tile of bins × output channels stays in registers while every input channel
// adds its term.

#include <cstdint>

namespace tarvo::kernels {

// Output channels per column panel of the packed matrix.
inline constexpr int32_t kChannelMixPanel = 32;

// Floats of the packed form of a [channels][channels] matrix.
int64_t channelMixPackedSize(int32_t channels);

// Lays weights [ci][co] out as column panels: panel p holds weights[ci][32p .. 32p + 31] for ci = 0, 1, ...
// in turn, zero past the last channel, so a tile reads its weights as one stream.
void packChannelMix(const float* weights, int32_t channels, float* packed);

// out[f][co] = start[f][co] + sum over ci of source[f][ci] × weights[ci][co], added in ascending ci with one
// fused multiply-add per term; rows are `channels` floats apart. out may be start. Runs the CPU path of
// the process (platform/CpuPath.h).
void channelMix(const float* source, const float* packed, const float* start, float* out, int32_t bins,
                int32_t channels);

// The paths themselves, the same bits each.
void channelMixPortable(const float* source, const float* packed, const float* start, float* out, int32_t bins,
                        int32_t channels);
void channelMixAvx2(const float* source, const float* packed, const float* start, float* out, int32_t bins,
                    int32_t channels);
void channelMixAvx512(const float* source, const float* packed, const float* start, float* out, int32_t bins,
                      int32_t channels);

}  // namespace tarvo::kernels
