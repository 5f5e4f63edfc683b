// The dense layer and the PreNorm layer on one frame per push, in GFLOP/s and as a fraction of the core
// peak measured in the same run.
#include <benchmark/benchmark.h>


#include "LayerBench.h"
#include "nn/layers/DenseLayer.h"
#include "nn/layers/PreNormLayer.h"

namespace {

using namespace tarvo;
using namespace tarvo::bench;

template <typename Layer>
void runLayer(benchmark::State& state, const test::ByteWriter& body, int32_t rows, int32_t columns,
              double flopsPerFrame) {
    LayerMap layers;
    auto layer = buildLayer<Layer>(layers, body);
    runFrames(state, *layer, benchFrame(rows, columns), flopsPerFrame);
}

// A multiply and an add per (output row, input row, channel), and the bias.
void BM_DenseLayer(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const int32_t columns = static_cast<int32_t>(state.range(1));
    test::ByteWriter body;
    appendTensor(body, {rows, rows, columns});
    appendTensor(body, {rows * columns});
    const double values = double(rows) * columns;
    runLayer<DenseLayer<float>>(state, body, rows, columns, 2.0 * values * rows + values);
}

// Squares and sums for the level, one multiply per value, and the ring's dot products.
void BM_PreNormLayer(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const int32_t columns = static_cast<int32_t>(state.range(1));
    const int32_t ringLength = 8;
    test::ByteWriter body;
    appendTensor(body, {ringLength});
    runLayer<PreNormLayer<float>>(state, body, rows, columns, 3.0 * rows * columns + 2.0 * ringLength);
}

BENCHMARK(BM_DenseLayer)->Args({256, 16})->Args({128, 128});
BENCHMARK(BM_PreNormLayer)->Args({512, 32});

}  // namespace
