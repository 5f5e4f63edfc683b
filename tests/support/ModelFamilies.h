#pragma once
// Mask models of the architectures hosts run, at the sizes they ship: residual chains, U-Nets down in
// frequency and in time, encoders and decoders strided in time, dense blocks, attention branches held back
// by a delay and attention in series, separators whose models differ in delay, separators of dilated
// residual blocks, depthwise-separable blocks, plain and dilated convolution stacks, time-strided residual
// stacks, separators of U-blocks, full-band and sub-band paths joined behind a lookahead, and fully connected
// models of gated blocks on one bin. Loading and
// streaming them shows that the load-time bounds refuse none of them and that nothing they do breaks
// mid-stream.

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FamilyGraph.h"

namespace tarvo::test {

inline constexpr ConvStep kPointwise{.kernelTime = 1, .kernelFreq = 1};

// A 1x1 convolution into `width` channels, then blocks of 3x3 convolution, ReLU and a sum with the block's
// input.
inline FamilyModel residualChain(int bins, int width, int blocks) {
    FamilyGraph g(bins);
    std::string x = g.conv("input", width, kPointwise);
    for (int b = 0; b < blocks; ++b) x = g.add({x, g.relu(g.conv(x, width))});
    return g.maskModel(g.conv(x, maskChannels(1)));
}

struct UNetLevel {
    int width = 0;
    int timeStride = 1;  // the level's encoder takes every timeStride-th frame, its decoder gives them back
};

// Widths from `first`, doubling level by level up to `cap`.
inline std::vector<UNetLevel> doublingLevels(int depth, int first, int cap) {
    std::vector<UNetLevel> levels;
    for (int width = first; static_cast<int>(levels.size()) < depth; width = std::min(2 * width, cap))
        levels.push_back({width});
    return levels;
}

// Each level halves the bins with a stride-2 convolution; each decoder doubles them with a transposed
// convolution and joins the encoder output of its level.
inline FamilyModel uNet(int bins, const std::vector<UNetLevel>& levels, int outputs = 1) {
    FamilyGraph g(bins);
    std::vector<std::string> encoded;
    std::string x = "input";
    for (const UNetLevel& level : levels) {
        x = g.relu(g.conv(x, level.width, {.freqStride = 2, .timeStride = level.timeStride}));
        encoded.push_back(x);
    }
    for (size_t k = levels.size() - 1; k > 0; --k) {
        const ConvStep up{.freqStride = 2, .timeStride = levels[k].timeStride};
        x = g.concat({g.relu(g.transposedConv(x, levels[k - 1].width, up)), encoded[k - 1]});
    }
    const ConvStep up{.freqStride = 2, .timeStride = levels.front().timeStride};
    return g.maskModel(g.transposedConv(x, maskChannels(outputs), up), outputs);
}

// Levels that each take every stride-th frame, halve the bins and double the channels, then transposed
// convolutions that give frames and bins back level by level, with nothing carried across.
inline FamilyModel timeCodec(int bins, const std::vector<int>& strides, int first = 32) {
    const auto level = [](int stride) {
        return ConvStep{.kernelTime = stride, .freqStride = 2, .timeStride = stride};
    };
    FamilyGraph g(bins);
    std::string x = "input";
    for (size_t k = 0; k < strides.size(); ++k) x = g.relu(g.conv(x, first << k, level(strides[k])));
    for (size_t k = strides.size() - 1; k > 0; --k)
        x = g.relu(g.transposedConv(x, first << (k - 1), level(strides[k])));
    return g.maskModel(g.transposedConv(x, maskChannels(1), level(strides.front())));
}

// Frames the decoders make at once from one frame of the deepest level.
inline int burstOf(const std::vector<int>& strides) {
    int burst = 1;
    for (int stride : strides) burst *= stride;
    return burst;
}

struct DilatedBlocks {
    int repeats = 3;
    int blocks = 7;  // the depthwise taps of block b lie 2^b frames apart
    int bottleneck = 128;
    int hidden = 512;
    int fold = 8;  // bins the encoder folds into one
};

// An encoder that folds neighbouring bins into bottleneck channels; repeats of blocks of a 1x1 convolution
// up to the hidden channels, a depthwise convolution dilated in time and a 1x1 convolution back down, each
// block summed with its input; a decoder that unfolds the bins into the masks of `outputs` stems.
inline FamilyModel dilatedSeparator(int bins, int outputs, const DilatedBlocks& shape = {}) {
    const ConvStep fold{.kernelTime = 1, .kernelFreq = 2 * shape.fold, .freqStride = shape.fold};
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv("input", shape.bottleneck, fold));
    for (int r = 0; r < shape.repeats; ++r) {
        for (int b = 0; b < shape.blocks; ++b) {
            const std::string up = g.relu(g.conv(x, shape.hidden, kPointwise));
            const std::string reach = g.relu(g.conv(up, shape.hidden, {.dilation = 1 << b, .depthwise = true}));
            x = g.add({x, g.conv(reach, shape.bottleneck, kPointwise)});
        }
    }
    return g.maskModel(g.transposedConv(x, maskChannels(outputs), fold), outputs);
}

// An encoder into `width` channels at a quarter of the bins, then blocks of a depthwise 3x3 convolution
// and a 1x1 convolution, each block summed with its input.
inline FamilyModel separableResidual(int bins, int width, int blocks) {
    const ConvStep fold{.kernelFreq = 4, .freqStride = 4};
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv("input", width, fold));
    for (int b = 0; b < blocks; ++b)
        x = g.add({x, g.conv(g.relu(g.conv(x, width, {.depthwise = true})), width, kPointwise)});
    return g.maskModel(g.transposedConv(x, maskChannels(1), fold));
}

// Every layer reads the concatenation of the block's input and all earlier layers' outputs.
inline FamilyModel denseBlock(int bins, int inputWidth, int layers = 5, int growth = 16) {
    FamilyGraph g(bins);
    std::vector<std::string> block{g.relu(g.conv("input", inputWidth))};
    for (int i = 0; i < layers; ++i) {
        const std::string in = block.size() == 1 ? block.front() : g.concat(block);
        block.push_back(g.relu(g.conv(in, growth)));
    }
    return g.maskModel(g.conv(g.concat(block), maskChannels(1)));
}

enum class Join { concat, add };

// Features go on both as they are and through attention that gives nothing for `delay` frames, and the two
// are joined again, so the direct branch waits for the attention branch that long.
inline FamilyModel delayedAttention(int bins, int channels, Join join, int delay = 100, int history = 4) {
    FamilyGraph g(bins);
    const std::string features = g.relu(g.conv("input", channels));
    const std::string attended = g.attention(features, delay, history);
    const std::string joined = join == Join::concat ? g.concat({features, attended}) : g.add({features, attended});
    return g.maskModel(g.conv(joined, maskChannels(1)));
}

// One model of a separator: an encoder, attention that holds back `delay` frames (in steps a delay field
// holds, so a chain of them for long delays) and a decoder into the masks of `outputs` stems.
inline FamilyModel stemModel(int bins, int outputs, int delay, int width = 16) {
    constexpr int kDelayStep = 100;
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv("input", width, {.freqStride = 2}));
    do {
        const int step = std::min(delay, kDelayStep);
        x = g.attention(x, step, 4);
        delay -= step;
    } while (delay > 0);
    return g.maskModel(g.transposedConv(x, maskChannels(outputs), {.freqStride = 2}), outputs);
}

// Attention layers one after another, each giving nothing for its first `delay` frames, so the delays add up.
inline FamilyModel attentionSeries(int bins, int channels, int layers, int delay, int history) {
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv("input", channels));
    for (int i = 0; i < layers; ++i) x = g.attention(x, delay, history);
    return g.maskModel(g.conv(x, maskChannels(1)));
}

inline std::vector<FamilyModel> stemSeparator(int bins, int outputs, const std::vector<int>& delays) {
    std::vector<FamilyModel> models;
    for (int delay : delays) models.push_back(stemModel(bins, outputs, delay));
    return models;
}

// A convolution into `width` channels, then `layers` more of width to width with the kernel of `step`,
// each followed by ReLU.
inline FamilyModel convStack(int bins, int layers, int width = 64, ConvStep step = {}) {
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv("input", width));
    for (int i = 0; i < layers; ++i) x = g.relu(g.conv(x, width, step));
    return g.maskModel(g.conv(x, maskChannels(1)));
}

// Repeats of 3x3 convolutions of `width` channels whose time taps lie 1, 2, 4, ... 2^(dilations - 1) frames
// apart, each followed by ReLU.
inline FamilyModel dilatedConvStack(int bins, int width, int repeats, int dilations) {
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv("input", width));
    for (int r = 0; r < repeats; ++r)
        for (int d = 0; d < dilations; ++d) x = g.relu(g.conv(x, width, {.dilation = 1 << d}));
    return g.maskModel(g.conv(x, maskChannels(1)));
}

// Bins folded into `width` channels, every other frame taken, then blocks of a 3x3 convolution and ReLU
// summed with the block's input, and a transposed convolution that gives frames and bins back.
inline FamilyModel stridedTcn(int bins, int width, int blocks, int fold = 8) {
    const ConvStep level{.kernelTime = 2, .kernelFreq = 2 * fold, .freqStride = fold, .timeStride = 2};
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv("input", width, level));
    for (int b = 0; b < blocks; ++b) x = g.add({x, g.relu(g.conv(x, width))});
    return g.maskModel(g.transposedConv(x, maskChannels(1), level));
}

// A block that goes down in time by depthwise convolutions of stride 2, `levels` times, and back up by
// transposed convolutions, each level's result summed with what comes up from below; between 1x1
// convolutions, and summed with the block's input.
inline std::string uBlock(FamilyGraph& g, const std::string& input, int width, int levels) {
    const ConvStep down{.timeStride = 2, .depthwise = true};
    const ConvStep up{.kernelTime = 2, .kernelFreq = 1, .timeStride = 2};
    std::vector<std::string> level{g.relu(g.conv(input, width, kPointwise))};
    level.push_back(g.conv(level.back(), width, {.depthwise = true}));
    for (int k = 0; k < levels; ++k) level.push_back(g.relu(g.conv(level.back(), width, down)));
    std::string x = level.back();
    for (int k = levels; k > 0; --k) x = g.add({level[static_cast<size_t>(k)], g.transposedConv(x, width, up)});
    return g.add({input, g.conv(g.relu(x), width, kPointwise)});
}

// An encoder that folds bins into `width` channels and takes every other frame, `blocks` U-blocks, and a
// mask decoder that gives frames and bins back.
inline FamilyModel uBlockSeparator(int bins, int width, int blocks, int levels = 3, int fold = 8) {
    const ConvStep edge{.kernelTime = 2, .kernelFreq = 2 * fold, .freqStride = fold, .timeStride = 2};
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv("input", width, edge));
    for (int b = 0; b < blocks; ++b) x = uBlock(g, x, width, levels);
    return g.maskModel(g.transposedConv(g.relu(x), maskChannels(1), edge));
}

// A transposed convolution straight from the input, alone or before a separable channel convolution of 3
// time and 3 frequency taps: step.timeStride mask frames for every model frame.
inline FamilyModel upsampler(int bins, ConvStep step, bool separable) {
    FamilyGraph g(bins);
    const std::string up = g.transposedConv("input", maskChannels(1), step);
    return g.maskModel(separable ? g.separableChannelConv(up, 3, 3) : up);
}

// Blocks that mix across frequency: each divides its frames by their recent level, mixes every channel's
// bins through a dense layer and adds that back, then a pointwise feed-forward of twice the width, added back.
// The bins are the lowest of an FFT of `fftSize` over frames of four hops, a hop a quarter of the FFT or
// `hop` samples at `sampleRate`.
inline FamilyModel frequencyMixer(int bins, int width, int blocks, int fftSize, int hop = 0,
                                  double sampleRate = family::kSampleRate) {
    FamilyGraph g(bins);
    std::string x = g.conv("input", width, kPointwise);
    for (int b = 0; b < blocks; ++b) {
        x = g.add({x, g.dense(g.preNorm(x, 8))});
        x = g.add({x, g.conv(g.relu(g.conv(x, 2 * width, kPointwise)), width, kPointwise)});
    }
    FamilyModel model = g.maskModel(g.conv(x, maskChannels(1), kPointwise));
    model.file.hopSize = hop > 0 ? hop : fftSize / 4;
    model.file.fftSize = fftSize;
    model.file.frameSize = 4 * model.file.hopSize;
    model.file.sampleRate = sampleRate;
    return model;
}

// A full-band path over all `bins` bins and a sub-band path over bins folded by `fold`, joined, at 16 kHz
// with an FFT of twice the bins. The full-band path ends in attention over a history of 8 frames that
// gives nothing for its first `lookahead` frames, so the sub-band path waits that long at the join: each
// mask frame sees that many frames past it.
inline FamilyModel fullAndSubBand(int bins, int width, int fold, int lookahead) {
    const ConvStep folding{.kernelTime = 1, .kernelFreq = 2 * fold, .freqStride = fold};
    FamilyGraph g(bins);
    const std::string features = g.relu(g.conv("input", width));
    const std::string fullBand = g.attention(g.relu(g.conv(features, width)), lookahead, 8);
    const std::string folded = g.relu(g.conv(g.relu(g.conv(features, width, folding)), width));
    const std::string subBand = g.relu(g.transposedConv(folded, width, folding));
    FamilyModel model = g.maskModel(g.conv(g.concat({fullBand, subBand}), maskChannels(1)));
    model.file.sampleRate = 16000.0;
    return model;
}

// A fully connected model at 16 kHz: the spectrum of `bins` bins folded into `width` channels on one bin (by
// 16 bins at a time, twice), blocks of a 1x1 convolution and ReLU gated by the sigmoid of attention over a
// short history (standing in for recurrence), and the fold undone into the mask.
inline FamilyModel fullyConnectedGates(int bins, int width, int blocks, int history = 4) {
    constexpr int kFold = 16;
    const ConvStep fold{.kernelTime = 1, .kernelFreq = kFold, .freqStride = kFold};
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv(g.relu(g.conv("input", 4 * kFold, fold)), width, fold));
    for (int b = 0; b < blocks; ++b) {
        x = g.relu(g.conv(x, width, kPointwise));
        x = g.multiply({x, g.sigmoid(g.attention(x, 0, history))});
    }
    const std::string unfolded = g.relu(g.transposedConv(x, 4 * kFold, fold));
    FamilyModel model = g.maskModel(g.transposedConv(unfolded, maskChannels(1), fold));
    model.file.sampleRate = 16000.0;
    return model;
}

// How far a build without optimisation goes with a family: streaming the heaviest, or even building them,
// would take minutes there under AddressSanitizer.
enum class Unoptimised { streams, loads, skips };

// A family at one size: the models a processor runs together (one, or a separator's), what each gives
// nothing for, and how far bursts of a time-strided model may run ahead of one frame per input frame.
struct FamilyCase {
    std::string name;
    std::vector<int> delays;
    int lead = 0;
    std::function<std::vector<FamilyModel>()> build;
    Unoptimised unoptimised = Unoptimised::streams;
    // Loading takes each upsampler's frames as up to its stride early, and upsamplers in series add that up,
    // though the flushes that release their frames keep them on time: such a model's joins are allowed
    // several times what they hold.
    bool joinsAllowedMore = false;
    bool timeStrided = false;  // some layers take every n-th frame or make n frames of one
};

inline FamilyCase stridedInTime(FamilyCase c) {
    c.timeStrided = true;
    return c;
}

inline FamilyCase singleModel(std::string name, int delay, int lead, std::function<FamilyModel()> build,
                              Unoptimised unoptimised = Unoptimised::streams) {
    return {std::move(name), {delay}, lead, [build] { return std::vector<FamilyModel>{build()}; }, unoptimised};
}

// Encoder and decoder at 1,024 bins: the decoders make as many frames at once as the strides multiply to,
// so results may run that many less one ahead.
inline FamilyCase codec(std::string name, std::vector<int> strides) {
    return stridedInTime(
        singleModel(std::move(name), 0, burstOf(strides) - 1, [strides] { return timeCodec(1024, strides); }));
}

// U-blocks of 128 channels at 1,024 bins.
inline FamilyCase uBlocks(std::string name, int blocks) {
    FamilyCase c = singleModel(std::move(name), 0, 1, [blocks] { return uBlockSeparator(1024, 128, blocks); },
                               Unoptimised::loads);
    c.joinsAllowedMore = true;
    c.timeStrided = true;
    return c;
}

// The sizes real models of each family have.
inline std::vector<FamilyCase> familyCases() {
    const std::vector<int> separatorDelays{0, 200, 0, 200};
    return {
        singleModel("ResidualW1N12", 0, 0, [] { return residualChain(1024, 1, 12); }),
        singleModel("ResidualW16N12", 0, 0, [] { return residualChain(1024, 16, 12); }),
        singleModel("ResidualW64N8", 0, 0, [] { return residualChain(1024, 64, 8); }),
        singleModel("UNetWidth64Depth8Bins2048", 0, 0, [] { return uNet(2048, doublingLevels(8, 64, 64)); }),
        singleModel("UNetWidth16To256Depth8Bins1024", 0, 0, [] { return uNet(1024, doublingLevels(8, 16, 256)); }),
        stridedInTime(singleModel("UNetTwoLevelsStridedInTime", 0, 0,
                                  [] { return uNet(1024, {{16}, {16, 2}, {16, 2}, {16}}); })),
        stridedInTime(singleModel("UNetThreeLevelsStridedInTime", 0, 1,
                                  [] { return uNet(1024, {{32, 2}, {32, 2}, {32, 2}, {32}}); })),
        codec("EncoderDecoderStride4TwoLevels", {4, 4}),
        codec("EncoderDecoderStride3TwoLevels", {3, 3}),
        codec("EncoderDecoderStride3ThreeLevels", {3, 3, 3}),
        codec("EncoderDecoderStride4ThreeLevels", {4, 4, 4}),
        codec("EncoderDecoderStride2FourLevels", {2, 2, 2, 2}),
        singleModel("DenseBlockBins1024", 0, 0, [] { return denseBlock(1024, 32); }),
        singleModel("DenseBlockBins2048", 0, 0, [] { return denseBlock(2048, 16); }),
        singleModel("AttentionConcat48Bins1024", 100, 0, [] { return delayedAttention(1024, 48, Join::concat); }),
        singleModel("AttentionAdd64Bins1024", 100, 0, [] { return delayedAttention(1024, 64, Join::add); }),
        singleModel("AttentionConcat32Bins2048", 100, 0, [] { return delayedAttention(2048, 32, Join::concat); }),
        singleModel("AttentionSeries8Delay50History64", 8 * 50, 0,
                    [] { return attentionSeries(1024, 64, 8, 50, 64); }, Unoptimised::loads),
        {"SeparatorDelays0And200", separatorDelays, 0,
         [separatorDelays] { return stemSeparator(2048, 3, separatorDelays); }},
        singleModel("DilatedSeparatorFourStems", 0, 0, [] { return dilatedSeparator(1024, 4); }, Unoptimised::loads),
        singleModel("SeparableResidual256N24", 0, 0, [] { return separableResidual(1024, 256, 24); },
                    Unoptimised::loads),
        // 6 blocks across the lowest 704 bins (15 kHz) of 32 channels: 95 million weights, each read every frame.
        singleModel("frequencyMixer", 0, 0, [] { return frequencyMixer(704, 32, 6, 2048); }, Unoptimised::loads),
        // The same at 48 kHz and a hop of 480 (frames of 1,920 samples in an FFT of 2,048), at 64 channels:
        // 190 million weights, three quarters of the memory bound.
        singleModel("FrequencyMixer64Hop480At48kHz", 0, 0,
                    [] { return frequencyMixer(704, 64, 6, 2048, 480, 48000.0); }, Unoptimised::loads),
        singleModel("ConvStack15Bins1024", 0, 0, [] { return convStack(1024, 15); }),
        singleModel("ConvStack8Bins2048", 0, 0, [] { return convStack(2048, 8); }),
        singleModel("DilatedConvStack96Repeats4Bins1024", 0, 0, [] { return dilatedConvStack(1024, 96, 4, 6); },
                    Unoptimised::loads),
        // About 6.8 cores' worth of work in real time at a hop of 512.
        singleModel("ConvStack44Width128Bins1024", 0, 0, [] { return convStack(1024, 44, 128); },
                    Unoptimised::skips),
        singleModel("ConvStack44Width128Kernel1x9Bins1024", 0, 0,
                    [] { return convStack(1024, 44, 128, {.kernelTime = 1, .kernelFreq = 9}); }, Unoptimised::skips),
        // Time-strided encoders whose flushes cross every residual sum and U-block on their way to the
        // transposed convolutions that hold frames for them.
        stridedInTime(
            singleModel("StridedTcn128N24", 0, 1, [] { return stridedTcn(1024, 128, 24); }, Unoptimised::loads)),
        stridedInTime(
            singleModel("StridedTcn128N32", 0, 1, [] { return stridedTcn(1024, 128, 32); }, Unoptimised::loads)),
        singleModel("FullAndSubBand16kHzLookahead2", 2, 0, [] { return fullAndSubBand(256, 32, 4, 2); }),
        // 256 bins on one bin of 400 channels, 8 gated blocks.
        singleModel("FullyConnectedGates16kHz", 0, 0, [] { return fullyConnectedGates(256, 400, 8); }),
        uBlocks("UBlockSeparator128N8", 8),
        uBlocks("UBlockSeparator128N16", 16),
    };
}

}  // namespace tarvo::test
