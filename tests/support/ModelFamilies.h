#pragma once
// Mask models of the architectures hosts run, at the sizes they ship: residual chains, U-Nets down in
// frequency and in time, dense blocks, attention branches held back by a delay, separators whose models
// differ in delay, and plain convolution stacks. Loading and streaming them shows that the load-time
// bounds refuse none of them and that nothing they do breaks mid-stream.

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FamilyGraph.h"

namespace tarvo::test {

// A 1x1 convolution into `width` channels, then blocks of 3x3 convolution, ReLU and a sum with the block's
// input.
inline FamilyModel residualChain(int bins, int width, int blocks) {
    FamilyGraph g(bins);
    std::string x = g.conv("input", width, {.kernel = 1});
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

inline std::vector<FamilyModel> stemSeparator(int bins, int outputs, const std::vector<int>& delays) {
    std::vector<FamilyModel> models;
    for (int delay : delays) models.push_back(stemModel(bins, outputs, delay));
    return models;
}

// A convolution into `width` channels, then `layers` more of width to width, each followed by ReLU.
inline FamilyModel convStack(int bins, int layers, int width = 64) {
    FamilyGraph g(bins);
    std::string x = g.relu(g.conv("input", width));
    for (int i = 0; i < layers; ++i) x = g.relu(g.conv(x, width));
    return g.maskModel(g.conv(x, maskChannels(1)));
}

// A family at one size: the models a processor runs together (one, or a separator's), what each gives
// nothing for, and how far bursts of a time-strided model may run ahead of one frame per input frame.
struct FamilyCase {
    std::string name;
    std::vector<int> delays;
    int lead = 0;
    std::function<std::vector<FamilyModel>()> build;
};

inline FamilyCase singleModel(std::string name, int delay, int lead, std::function<FamilyModel()> build) {
    return {std::move(name), {delay}, lead, [build] { return std::vector<FamilyModel>{build()}; }};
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
        singleModel("UNetTwoLevelsStridedInTime", 0, 0,
                    [] { return uNet(1024, {{16}, {16, 2}, {16, 2}, {16}}); }),
        singleModel("UNetThreeLevelsStridedInTime", 0, 1,
                    [] { return uNet(1024, {{32, 2}, {32, 2}, {32, 2}, {32}}); }),
        singleModel("DenseBlockBins1024", 0, 0, [] { return denseBlock(1024, 32); }),
        singleModel("DenseBlockBins2048", 0, 0, [] { return denseBlock(2048, 16); }),
        singleModel("AttentionConcat48Bins1024", 100, 0, [] { return delayedAttention(1024, 48, Join::concat); }),
        singleModel("AttentionAdd64Bins1024", 100, 0, [] { return delayedAttention(1024, 64, Join::add); }),
        singleModel("AttentionConcat32Bins2048", 100, 0, [] { return delayedAttention(2048, 32, Join::concat); }),
        {"SeparatorDelays0And200", separatorDelays, 0,
         [separatorDelays] { return stemSeparator(2048, 3, separatorDelays); }},
        singleModel("ConvStack15Bins1024", 0, 0, [] { return convStack(1024, 15); }),
        singleModel("ConvStack8Bins2048", 0, 0, [] { return convStack(2048, 8); }),
    };
}

}  // namespace tarvo::test
