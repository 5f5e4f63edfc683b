// The self-attention layer at the bottleneck of a separation model (the shape of SeparatorModel.h), one
// frame per push, in GFLOP/s and as a fraction of the core peak measured in the same run.
#include <benchmark/benchmark.h>

#include "LayerBench.h"
#include "nn/layers/SelfAttentionLayer.h"

namespace {

using namespace tarvo;
using namespace tarvo::bench;

// Args: bins, channels, history frames. A multiply-add counts two: Ch per output value for the mixing, H
// for the history.
void BM_SelfAttentionLayer(benchmark::State& state) {
    const auto bins = static_cast<int32_t>(state.range(0));
    const auto channels = static_cast<int32_t>(state.range(1));
    const auto history = static_cast<int32_t>(state.range(2));
    test::ByteWriter body;
    appendTensor(body, {channels, channels});
    appendTensor(body, {bins, channels});
    body.int8(0);
    if (history > 0) appendTensor(body, {history, channels});
    else appendTensor(body, {});
    LayerMap layers;
    auto layer = buildLayer<SelfAttentionLayer<float>>(layers, body);
    const double values = double(bins) * channels;
    runFrames(state, *layer, benchFrame(bins, channels), 2.0 * values * (channels + history));
}

BENCHMARK(BM_SelfAttentionLayer)->ArgNames({"bins", "channels", "history"})->Args({128, 128, 4});

}  // namespace
