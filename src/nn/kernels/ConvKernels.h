#pragma once

#include <cstdint>

#include "core/Tensor.h"
#include "platform/CpuPath.h"

// Register-blocked kernels of the convolution family. A tile of output values stays in registers while every
// term is added to it; each value takes its terms in the order its layer defines, one fused multiply-add per
// term, so every CPU path gives the same bits. Output channels are vectorised in blocks of kChannelBlock;
// weights are repacked once at load (the pack functions below) into the order the kernels read them.
namespace tarvo::kernels {

inline constexpr int32_t kChannelBlock = 16;

inline int32_t channelBlocks(int32_t channels) { return (channels + kChannelBlock - 1) / kChannelBlock; }
// Output channels as the kernels compute them: whole blocks, the last padded.
inline int32_t blockLanes(int32_t channels) { return channelBlocks(channels) * kChannelBlock; }

// One output frame of a convolution. Output bin i meets input bin origin + i * freqStride + j through
// frequency tap j; taps outside [0, bins) add nothing. Every value: bias (or 0), then time tap, frequency tap,
// input channel.
struct ConvFrame {
    const float* const* taps = nullptr;  // kernelTime frames, oldest first (layout below)
    const float* weights = nullptr;      // packed
    const float* bias = nullptr;         // whole blocks of output channels, or null
    float* output = nullptr;             // [outBins][outChannels]
    int32_t kernelTime = 0, kernelFreq = 0, inChannels = 0, outChannels = 0;
    int32_t bins = 0, outBins = 0, freqStride = 1, origin = 0;
    int32_t planeLength = 0;  // normal mode: bins per phase plane
};

// Output bins whose every frequency tap lies inside the frame, [first, end): the kernels compute them in tiles
// of several bins, and the bins outside, where each has taps of its own, one at a time.
struct InteriorBins {
    int32_t first = 0, end = 0;
};
InteriorBins interiorBins(int32_t bins, int32_t outBins, int32_t kernelFreq, int32_t freqStride, int32_t origin);

// Normal mode: tap frames [inChannels][freqStride][planeLength] (bins split by phase modulo the stride),
// weights from packConvWeights.
void convFrame(const ConvFrame& frame, platform::CpuPath path);
// Depthwise: tap frames [bins][outChannels] (input channels already repeated), weights from
// packDepthwiseWeights, inChannels unused.
void depthwiseConvFrame(const ConvFrame& frame, platform::CpuPath path);

// One finished output frame [bins * freqStride][outChannels] of a transposed convolution, gathered from the
// input frames that reach it. Input bin i reaches output bin origin + i * freqStride + j through tap j. Every
// value takes its terms source frame by source frame (oldest first), then by input bin, then by input
// channel, starting from 0; the bias is added to the finished sum.
struct TransposedConvFrame {
    const float* const* sources = nullptr;  // normal: [inChannels][bins]; depthwise: [bins][outChannels]
    const int32_t* sourceTaps = nullptr;    // the time tap through which each source reaches this frame
    int32_t sourceCount = 0;
    const float* weights = nullptr;
    const float* bias = nullptr;            // whole blocks of output channels, or null
    float* output = nullptr;
    int32_t kernelTime = 0, kernelFreq = 0, inChannels = 0, outChannels = 0;
    int32_t bins = 0, freqStride = 1, origin = 0;
};

// Weights from packTransposedConvWeights.
void transposedConvFrame(const TransposedConvFrame& frame, platform::CpuPath path);
// Each channel feeds its own output channel; weights from packDepthwiseWeights, inChannels unused.
void depthwiseTransposedConvFrame(const TransposedConvFrame& frame, platform::CpuPath path);

// out = taps[0] * frames[0], then += taps[i] * frames[i] for i = 1 ... count - 1, over n values.
void weightedFrameSum(const float* const* frames, const float* taps, int32_t count, int32_t n, float* out,
                      platform::CpuPath path);
// Centred filter over the bins of a [bins][channels] frame: out = taps[centre] * in, then for every other tap
// j in order, out[b] += taps[j] * in[b - j + centre] where that bin exists.
void centredBinFilter(const float* in, const float* taps, int32_t kernelFreq, int32_t bins, int32_t channels,
                      float* out, platform::CpuPath path);

// How centredBinFilter splits a frame of `bins` x `channels`: the taps [jFirst, jEnd) that can meet a bin, and
// the values [vectorStart, vectorEnd) that every one of them meets, taken in vectors; the values before and
// after go one at a time, each through every tap.
struct BinFilterSpan {
    int32_t jFirst = 0, jEnd = 0, vectorStart = 0, vectorEnd = 0;
};
BinFilterSpan centredBinFilterSpan(int32_t kernelFreq, int32_t bins, int32_t channels);

// [kernelTime][kernelFreq][inChannels][outChannels] to [block][kernelTime][kernelFreq][inChannels][16].
Tensor packConvWeights(const float* weights, int32_t kernelTime, int32_t kernelFreq, int32_t inChannels,
                       int32_t outChannels);
// [kernelTime][kernelFreq][outChannels][inChannels] to [block][kernelTime][kernelFreq][inChannels][16].
Tensor packTransposedConvWeights(const float* weights, int32_t kernelTime, int32_t kernelFreq, int32_t outChannels,
                                 int32_t inChannels);
// [kernelTime][kernelFreq][channels] to [kernelTime][kernelFreq][whole blocks of channels].
Tensor packDepthwiseWeights(const float* weights, int32_t kernelTime, int32_t kernelFreq, int32_t channels);
// channels values padded with zeros to whole blocks.
Tensor padToBlocks(const float* values, int32_t channels);

}  // namespace tarvo::kernels
