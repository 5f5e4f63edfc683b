// Convolution and transposed convolution at realistic shapes, in GFLOP/s and as a fraction of the core
// peak measured in the same run (CorePeak.h). A multiply-add counts two; taps that fall outside the
// frame are counted too, so the figures are the nominal work of the layer.
#include <benchmark/benchmark.h>

#include "LayerBench.h"
#include "nn/layers/ConvLayer.h"
#include "nn/layers/SeparableChannelConvLayer.h"
#include "nn/layers/TransposedConvLayer.h"

namespace {

using namespace tarvo;
using namespace tarvo::bench;

constexpr int32_t kBins = 512;

// Args: input channels, output channels (depthwise: 1 kernel input channel, outputs = frame channels).
void BM_ConvLayer(benchmark::State& state) {
    const auto inChannels = static_cast<int32_t>(state.range(0));
    const auto outChannels = static_cast<int32_t>(state.range(1));
    const bool depthwise = state.range(2) != 0;
    const int32_t kernelIn = depthwise ? 1 : inChannels;
    test::ByteWriter body;
    appendTensor(body, {3, 3, kernelIn, outChannels});
    appendTensor(body, {outChannels});
    for (int field : {1, 1, 1, 0, 0}) body.int8(field);
    LayerMap layers;
    auto layer = buildLayer<ConvLayer<float>>(layers, body);
    const Tensor frame = benchFrame(kBins, inChannels);
    runFrames(state, *layer, frame, 2.0 * kBins * outChannels * 3 * 3 * kernelIn);
}

void BM_TransposedConvLayer(benchmark::State& state) {
    const auto inChannels = static_cast<int32_t>(state.range(0));
    const auto outChannels = static_cast<int32_t>(state.range(1));
    const bool depthwise = state.range(2) != 0;
    const int32_t kernelOut = depthwise ? 1 : outChannels;
    test::ByteWriter body;
    appendTensor(body, {3, 3, kernelOut, inChannels});
    appendTensor(body, {outChannels});
    body.int16(outChannels);
    for (int field : {1, 1, 0, 0, 0}) body.int8(field);
    LayerMap layers;
    auto layer = buildLayer<TransposedConvLayer<float>>(layers, body);
    const Tensor frame = benchFrame(kBins, inChannels);
    runFrames(state, *layer, frame, 2.0 * kBins * 3 * 3 * kernelOut * inChannels);
}

// Args: channels of a [bins][channels] frame, time taps, frequency taps; each tap counts a multiply-add.
void BM_SeparableChannelConvLayer(benchmark::State& state) {
    const auto channels = static_cast<int32_t>(state.range(0));
    const auto kernelTime = static_cast<int32_t>(state.range(1));
    const auto kernelFreq = static_cast<int32_t>(state.range(2));
    test::ByteWriter body;
    appendTensor(body, {kernelTime});
    appendTensor(body, {kernelFreq});
    LayerMap layers;
    auto layer = buildLayer<SeparableChannelConvLayer<float>>(layers, body);
    const Tensor frame = benchFrame(kBins, channels);
    runFrames(state, *layer, frame, 2.0 * kBins * channels * (kernelTime + kernelFreq));
}

BENCHMARK(BM_ConvLayer)->ArgNames({"in", "out", "depthwise"})->Args({32, 32, 0})->Args({64, 64, 1});
BENCHMARK(BM_TransposedConvLayer)->ArgNames({"in", "out", "depthwise"})->Args({32, 32, 0})->Args({64, 64, 1});
BENCHMARK(BM_SeparableChannelConvLayer)->ArgNames({"channels", "time", "freq"})->Args({32, 3, 5});

}  // namespace
