#pragma once
// Builds one layer from a record body written with the test writer and times frames through it, for the
// layer benchmarks. Rates are GFLOP/s of the layer's nominal work, next to the core peak of this run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "CorePeak.h"
#include "MemoryInputStream.h"
#include "ModelFileWriter.h"
#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo::bench {

inline constexpr int32_t kBenchVersion = 4106;

// A float32 tensor record with small deterministic values.
inline void appendTensor(test::ByteWriter& body, std::vector<int32_t> shape) {
    int64_t count = shape.empty() ? 0 : 1;
    for (int32_t d : shape) count *= d;
    std::vector<float> values(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = static_cast<float>((i * 37) % 101) * 0.01f - 0.5f;
    test::writeTensor(body, {.shape = std::move(shape), .values = std::move(values)}, kBenchVersion);
}

// The layer of class Layer fed by "input", read from its record body.
template <typename Layer>
std::shared_ptr<Layer> buildLayer(LayerMap& layers, const test::ByteWriter& body) {
    layers["input"] = std::make_shared<InputLayer<float>>();
    test::ByteWriter record;
    record.string("input").bytes(body.data());
    return std::make_shared<Layer>(layers, std::make_shared<test::MemoryInputStream>(record.data()), kBenchVersion);
}

inline Tensor benchFrame(int32_t rows, int32_t columns) {
    Tensor frame({1, rows, columns});
    float* values = frame.mutableValues();
    for (int32_t i = 0; i < rows * columns; ++i) values[i] = static_cast<float>((i * 13) % 29) * 0.05f - 0.7f;
    return frame;
}

// One frame per iteration; reports GFLOP/s, the core peak and their ratio over the whole timed loop.
template <typename Layer>
void runFrames(benchmark::State& state, Layer& layer, const Tensor& frame, double flopsPerFrame) {
    const double peak = corePeakGflops();  // measured before the clock starts
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer.process(frame, nullptr));
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double gflops = flopsPerFrame * static_cast<double>(state.iterations()) / elapsed.count() * 1e-9;
    state.counters["GFLOP/s"] = gflops;
    state.counters["peak"] = peak;
    state.counters["ratio"] = gflops / peak;
}

}  // namespace tarvo::bench
