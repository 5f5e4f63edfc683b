// Every CPU path the machine supports runs the convolution layers on the same frames and must give the same
// bits, equal to float references that add the same terms in the same order with one fused multiply-add each.
// Shapes mix odd bin counts, strides, dilation and channel counts that fill no whole vector, so that full
// tiles, narrower tiles, edge bins and partial channel blocks all take part.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RoundedOnce.h"
#include "ConvReference.h"
#include "ModelBuilders.h"
#include "ModelTestSupport.h"
#include "RandomValues.h"
#include "SpyLayer.h"
#include "nn/LayerRegistry.h"
#include "platform/CpuPath.h"

namespace tarvo::test {
namespace {

using platform::CpuPath;
using Frames = std::vector<std::vector<float>>;

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The frames a single-layer model emits for `inputs` (one frame per push), with every path.
std::vector<Frames> runOnEveryPath(const ModelFile& file, const std::string& layerName, int bins, int channels,
                                   const Frames& inputs) {
    std::vector<Frames> results;
    for (CpuPath path : platform::supportedCpuPaths()) {
        platform::ScopedCpuPath chosen(path);
        NeuralModel<float> model;
        EXPECT_TRUE(readModel(model, file));
        auto& layer = *model.layers.at(layerName);
        layer.consumers.clear();
        SpyLayer spy;  // answers false, so held frames pass on at once
        layer.addConsumer(&spy);
        for (const auto& frame : inputs) layer.process(makeTensor({1, bins, channels}, frame), nullptr);
        Frames out;
        for (const Tensor& t : spy.frames) out.push_back(valuesOf(t));
        results.push_back(std::move(out));
    }
    return results;
}

void expectEveryPathGives(const std::vector<Frames>& results, const Frames& expected, const std::string& where) {
    const auto paths = platform::supportedCpuPaths();
    for (size_t p = 0; p < results.size(); ++p) {
        ASSERT_EQ(expected.size(), results[p].size()) << where << ", " << platform::cpuPathName(paths[p]);
        for (size_t f = 0; f < expected.size(); ++f)
            EXPECT_TRUE(sameBits(expected[f], results[p][f]))
                << where << ", " << platform::cpuPathName(paths[p]) << ", output frame " << f;
    }
}

Frames randomFrames(int count, int size, uint32_t seed) {
    Frames frames;
    for (int t = 0; t < count; ++t) frames.push_back(randomValues(static_cast<size_t>(size), seed + t, -4.0f, 4.0f));
    return frames;
}

TEST(ConvKernelPaths, ConvolutionGivesTheSameBitsOnEveryPath) {
    struct Case {
        int kernelTime, kernelFreq, kernelIn, channels, outChannels, timeStride, freqStride, dilation, bins;
        bool bias;
    };
    const Case cases[] = {
        {3, 3, 32, 32, 32, 1, 1, 1, 53, true},  // two channel blocks, full and narrower tiles
        {2, 5, 7, 7, 37, 1, 2, 1, 61, true},    // blocks 2 + 1, the last partial
        {3, 4, 5, 5, 13, 2, 3, 2, 47, false},   // less than one block, stride, dilation
        {1, 7, 3, 3, 20, 1, 1, 1, 5, true},     // kernel wider than the frame: edge bins only
        {3, 3, 1, 64, 64, 1, 1, 1, 29, true},   // depthwise, whole vectors
        {2, 5, 1, 3, 21, 1, 2, 3, 31, true},    // depthwise, each input channel seven times, partial vector
        {2, 5, 1, 5, 20, 1, 1, 1, 37, false},   // depthwise, five taps at stride 1, partial vector
        {3, 3, 1, 1, 9, 1, 1, 1, 17, false},    // one input channel: normal mode
    };
    uint32_t seed = 101;
    for (const Case& k : cases) {
        ConvParams p;
        p.kernelTime = k.kernelTime, p.kernelFreq = k.kernelFreq, p.kernelIn = k.kernelIn, p.outChannels = k.outChannels;
        randomiseWeights(p, k.bias, seed);
        p.timeStride = k.timeStride, p.freqStride = k.freqStride, p.dilation = k.dilation;
        const Frames inputs = randomFrames(7, k.bins * k.channels, seed += 10);
        Frames expected;
        for (int t = 0; t < static_cast<int>(inputs.size()); ++t)
            if (convEmits(p, t)) expected.push_back(fusedConvFrame(p, inputs, k.bins, k.channels, t));
        const auto results = runOnEveryPath(singleLayerModel("conv", 2, convBody(p)), "conv", k.bins, k.channels, inputs);
        expectEveryPathGives(results, expected, "conv " + std::to_string(k.kernelIn) + "->" + std::to_string(k.outChannels) +
                                                    " over " + std::to_string(k.bins) + " bins");
    }
}

TEST(ConvKernelPaths, TransposedConvolutionGivesTheSameBitsOnEveryPath) {
    struct Case {
        int kernelTime, kernelFreq, kernelOut, inChannels, outChannels, timeStride, freqStride, delay, bins;
        bool bias;
    };
    const Case cases[] = {
        {3, 3, 32, 32, 32, 1, 1, 0, 29, true},   // two channel blocks, full and narrower tiles
        {4, 4, 37, 6, 37, 2, 2, 1, 27, true},    // blocks 2 + 1, stride in time and frequency
        {2, 5, 11, 9, 11, 3, 3, -1, 13, false},  // stride wider than the kernel in time
        {1, 7, 5, 3, 5, 1, 1, 0, 3, true},       // kernel wider than the frame
        {3, 3, 1, 64, 64, 1, 1, 0, 31, true},    // depthwise, whole vectors
        {3, 6, 1, 19, 19, 2, 2, 0, 23, true},    // depthwise, partial vector
        {2, 5, 1, 21, 21, 1, 1, 0, 35, false},   // depthwise, five taps at stride 1, partial vector
    };
    uint32_t seed = 303;
    for (const Case& k : cases) {
        TransposedConvParams p;
        p.kernelTime = k.kernelTime, p.kernelFreq = k.kernelFreq, p.kernelOut = k.kernelOut;
        p.inChannels = k.inChannels, p.outChannels = k.outChannels;
        randomiseWeights(p, k.bias, seed);
        p.timeStride = k.timeStride, p.freqStride = k.freqStride, p.delay = k.delay;
        const Frames inputs = randomFrames(6, k.bins * k.inChannels, seed += 10);
        Frames expected = fusedTransposedConv(p, inputs, k.bins);
        expected.erase(expected.begin(), expected.begin() + std::max(0, k.delay));
        const auto results = runOnEveryPath(singleLayerModel("tconv", 3, transposedConvBody(p)), "tconv", k.bins,
                                            k.inChannels, inputs);
        expectEveryPathGives(results, expected, "transposed conv " + std::to_string(k.inChannels) + "->" +
                                                    std::to_string(k.outChannels) + " over " + std::to_string(k.bins) +
                                                    " bins");
    }
}

// Time filter then frequency filter, each value starting from a plain product and then one fused
// multiply-add per tap in the layer's order.
Frames fusedSeparable(const std::vector<float>& time, const std::vector<float>& freq, const Frames& inputs, int bins,
                      int channels) {
    const int kernelTime = static_cast<int>(time.size()), kernelFreq = static_cast<int>(freq.size());
    const int centre = (kernelFreq - 1) / 2, threshold = (kernelTime + 1) / 2 - 1;
    const size_t size = static_cast<size_t>(bins * channels);
    auto frameAt = [&](int t) { return t >= 0 ? inputs[static_cast<size_t>(t)] : std::vector<float>(size, 0.0f); };
    Frames out;
    for (int c = 0; c < static_cast<int>(inputs.size()); ++c) {
        std::vector<float> temp(size);
        for (size_t e = 0; e < size; ++e) {
            temp[e] = time[0] * frameAt(kernelTime == 1 ? c : c - 1)[e];
            for (int i = 1; i < kernelTime; ++i) temp[e] = test::roundedOnce(time[i], frameAt(i == kernelTime - 1 ? c : c - 1 - i)[e], temp[e]);
        }
        std::vector<float> y(size);
        for (int b = 0; b < bins; ++b)
            for (int ch = 0; ch < channels; ++ch) {
                float v = freq[centre] * temp[b * channels + ch];
                for (int j = 0; j < kernelFreq; ++j) {
                    const int from = b - j + centre;
                    if (j != centre && from >= 0 && from < bins) v = test::roundedOnce(freq[j], temp[from * channels + ch], v);
                }
                y[b * channels + ch] = v;
            }
        if (c >= threshold) out.push_back(y);
    }
    return out;
}

TEST(ConvKernelPaths, SeparableChannelConvolutionGivesTheSameBitsOnEveryPath) {
    struct Case {
        int kernelTime, kernelFreq, bins, channels;
    };
    const Case cases[] = {{3, 5, 61, 7}, {4, 9, 33, 32}, {1, 3, 1, 1}, {2, 7, 5, 19}, {5, 1, 40, 3}};
    uint32_t seed = 505;
    for (const Case& k : cases) {
        const auto time = randomValues(static_cast<size_t>(k.kernelTime), seed++);
        const auto freq = randomValues(static_cast<size_t>(k.kernelFreq), seed++);
        const Frames inputs = randomFrames(6, k.bins * k.channels, seed += 10);
        const ModelFile file = singleLayerModel("sepconv", static_cast<int>(LayerType::SeparableChannelConv),
                                                tensorBytes({{k.kernelTime}, time}) + tensorBytes({{k.kernelFreq}, freq}));
        const auto results = runOnEveryPath(file, "sepconv", k.bins, k.channels, inputs);
        expectEveryPathGives(results, fusedSeparable(time, freq, inputs, k.bins, k.channels),
                             "separable " + std::to_string(k.kernelTime) + "x" + std::to_string(k.kernelFreq) + " over " +
                                 std::to_string(k.bins) + "x" + std::to_string(k.channels));
    }
}

}  // namespace
}  // namespace tarvo::test
