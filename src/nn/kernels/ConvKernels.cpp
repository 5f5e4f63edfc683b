/*
 * Sends each convolution kernel to the set of one CPU path, computes the interior-bin and filter
 * spans the kernels split frames by, and repacks weights once at load into channel-block order.
 * Every pack goes through zeroed, which caps the padded size and leaves padding lanes at zero.
 */
#include "nn/kernels/ConvKernels.h"

#include <algorithm>
#include <stdexcept>

#include "nn/ModelLimits.h"
#include "nn/kernels/ConvKernelsIsa.h"

namespace tarvo::kernels {

namespace {

// Builds that are not x86-64 get the portable set for every path.
const ConvKernelSet& kernelsFor(platform::CpuPath path) {
#if defined(__x86_64__)
    if (path == platform::CpuPath::avx512) return avx512ConvKernels();
    if (path == platform::CpuPath::avx2Fma) return avx2ConvKernels();
#endif
    (void)path;
    return portableConvKernels();
}

// Zero-filled, so that padding lanes of a block multiply to nothing that is ever stored. Padding a hostile
// record of many taps and few channels must not grow it without bound.
Tensor zeroed(int64_t count, int64_t sourceCount) {
    // Padding may double a record, or reach the layer limit, whichever is larger. One channel
    // padded to 16 lanes fails only above that limit.
    if (count > std::max(kMaxLayerStateElements, 2 * sourceCount))
        throw std::length_error("convolution weights too large once padded to channel blocks");
    Tensor t({static_cast<int32_t>(count)});
    t.zero();
    return t;
}

}  // namespace

InteriorBins interiorBins(int32_t bins, int32_t outBins, int32_t kernelFreq, int32_t freqStride, int32_t origin) {
    // The first output bin whose first tap is at or after bin 0 is ceil(-origin / stride). With
    // origin -3 and stride 2, that is bin 2.
    const int32_t first = std::min(origin >= 0 ? 0 : (-origin + freqStride - 1) / freqStride, outBins);
    const int32_t room = bins - kernelFreq - origin;
    // One more than the last i with origin + i × stride + kernelFreq ≤ bins. With bins 10,
    // kernelFreq 3, origin -1 and stride 1, room is 8 and end is 9: bin 8 reads 7 to 9, and bin 9
    // would read bin 10.
    const int32_t end = room < 0 ? 0 : room / freqStride + 1;
    // Clamped so the range is empty, never inverted.
    return {first, std::max(first, std::min(end, outBins))};
}

// A tap shifted by d bins reads value e - d * channels; taps shifted by a whole frame or more never meet a bin.
BinFilterSpan centredBinFilterSpan(int32_t kernelFreq, int32_t bins, int32_t channels) {
    const int32_t centre = (kernelFreq - 1) / 2;
    const int32_t n = bins * channels;
    BinFilterSpan span;
    // Taps at least `bins` bins from the centre never meet a bin. With kernelFreq 7 and bins 2,
    // the centre is 3 and only taps 2 to 4 remain.
    span.jFirst = std::max(0, centre - bins + 1);
    span.jEnd = std::min(kernelFreq, centre + bins);
    const int32_t lo = (span.jEnd - 1 - centre) * channels;    // below: some tap reads before the frame
    span.vectorStart = std::min(std::max(lo, 0), n);
    span.vectorEnd = std::max(span.vectorStart, n - (centre - span.jFirst) * channels);  // from here: past it
    return span;
}

void convFrame(const ConvFrame& frame, platform::CpuPath path) { kernelsFor(path).convFrame(frame); }

void depthwiseConvFrame(const ConvFrame& frame, platform::CpuPath path) {
    kernelsFor(path).depthwiseConvFrame(frame);
}

void transposedConvFrame(const TransposedConvFrame& frame, platform::CpuPath path) {
    kernelsFor(path).transposedConvFrame(frame);
}

void depthwiseTransposedConvFrame(const TransposedConvFrame& frame, platform::CpuPath path) {
    kernelsFor(path).depthwiseTransposedConvFrame(frame);
}

void weightedFrameSum(const float* const* frames, const float* taps, int32_t count, int32_t n, float* out,
                      platform::CpuPath path) {
    // With no frames or no values, out is left untouched.
    if (count >= 1 && n >= 1) kernelsFor(path).weightedFrameSum(frames, taps, count, n, out);
}

void centredBinFilter(const float* in, const float* taps, int32_t kernelFreq, int32_t bins, int32_t channels,
                      float* out, platform::CpuPath path) {
    if (kernelFreq >= 1 && bins >= 1 && channels >= 1)
        kernelsFor(path).centredBinFilter(in, taps, kernelFreq, bins, channels, out);
}

namespace {

// source(tap, row, channel) gives weight (tap, row, channel), where tap = kt * kernelFreq + j; the packed
// order is [block][tap][row][16 channels].
template <typename Source>
Tensor packBlocks(int64_t taps, int32_t rows, int32_t channels, Source source) {
    const int32_t blocks = channelBlocks(channels);
    // The source size is the unpadded weight count, so zeroed can compare the padded size against
    // it.
    Tensor packed = zeroed(int64_t{blocks} * taps * rows * kChannelBlock, taps * rows * channels);
    float* out = packed.mutableValues();
    for (int32_t block = 0; block < blocks; ++block)
        for (int64_t tap = 0; tap < taps; ++tap)
            for (int32_t row = 0; row < rows; ++row)
                for (int32_t lane = 0; lane < kChannelBlock; ++lane) {
                    const int32_t channel = block * kChannelBlock + lane;
                    // Block-major, so one block's weights for all taps and rows lie together. With
                    // 20 channels, lane 4 of block 1 is channel 20, which is left zero.
                    const int64_t at = ((int64_t{block} * taps + tap) * rows + row) * kChannelBlock + lane;
                    if (channel < channels) out[at] = source(tap, row, channel);
                }
    return packed;
}

}  // namespace

Tensor packConvWeights(const float* weights, int32_t kernelTime, int32_t kernelFreq, int32_t inChannels,
                       int32_t outChannels) {
    return packBlocks(int64_t{kernelTime} * kernelFreq, inChannels, outChannels, [&](int64_t tap, int32_t ci, int32_t co) {
        return weights[(tap * inChannels + ci) * outChannels + co];
    });
}

Tensor packTransposedConvWeights(const float* weights, int32_t kernelTime, int32_t kernelFreq, int32_t outChannels,
                                 int32_t inChannels) {
    return packBlocks(int64_t{kernelTime} * kernelFreq, inChannels, outChannels, [&](int64_t tap, int32_t ci, int32_t k) {
        // The source here is [tap][outChannel][inChannel]. Rows are still input channels, and
        // lanes are still output channels.
        return weights[(tap * outChannels + k) * inChannels + ci];
    });
}

Tensor packDepthwiseWeights(const float* weights, int32_t kernelTime, int32_t kernelFreq, int32_t channels) {
    const int64_t taps = int64_t{kernelTime} * kernelFreq;
    // Every tap's row is padded to whole blocks, so a kernel can load a full vector at any channel
    // offset.
    const int32_t padded = blockLanes(channels);
    Tensor packed = zeroed(taps * padded, taps * channels);
    float* out = packed.mutableValues();
    for (int64_t tap = 0; tap < taps; ++tap)
        for (int32_t c = 0; c < channels; ++c) out[tap * padded + c] = weights[tap * channels + c];
    return packed;
}

Tensor padToBlocks(const float* values, int32_t channels) {
    // Whole blocks, so bias loads of full vectors read zeros past the last channel.
    Tensor padded = zeroed(int64_t{blockLanes(channels)}, channels);
    float* out = padded.mutableValues();
    for (int32_t c = 0; c < channels; ++c) out[c] = values[c];
    return padded;
}

}  // namespace tarvo::kernels
