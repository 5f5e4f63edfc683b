// Convolution and transposed convolution at realistic shapes, in GFLOP/s and as a fraction of the core
// peak measured in the same run (CorePeak.h). A multiply-add counts two; taps that fall outside the
// frame are counted too, so the figures are the nominal work of the layer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CorePeak.h"
#include "core/Streams.h"
#include "nn/layers/ConvLayer.h"
#include "nn/layers/TransposedConvLayer.h"

namespace {

using namespace tarvo;

constexpr int32_t kVersion = 4106;
constexpr int32_t kBins = 512;

class ByteStream final : public BinaryInputStream {
public:
    explicit ByteStream(std::string bytes) : bytes_(std::move(bytes)) {}
    int32_t read(void* buffer, int32_t count) override {
        const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(bytes_.size()) - position_, 0, count);
        std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }
    bool setPosition(int64_t position) override {
        position_ = position;
        return true;
    }
    int64_t getPosition() override { return position_; }
    int64_t getTotalLength() override { return static_cast<int64_t>(bytes_.size()); }

private:
    std::string bytes_;
    int64_t position_ = 0;
};

template <typename V>
void append(std::string& out, V value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A float32 tensor record of the given shape with small deterministic values; an empty shape gives none.
void appendTensor(std::string& out, const std::vector<int32_t>& shape) {
    append<uint8_t>(out, 1);
    append<int8_t>(out, static_cast<int8_t>(shape.size()));
    int64_t count = shape.empty() ? 0 : 1;
    for (int32_t d : shape) append(out, d), count *= d;
    for (int64_t i = 0; i < count; ++i) append(out, static_cast<float>((i * 37) % 101) * 0.01f - 0.5f);
}

std::string connection() {
    std::string out;
    append<int32_t>(out, 5);
    out += "input";
    return out;
}

template <typename Layer>
std::shared_ptr<Layer> build(LayerMap& layers, const std::string& body) {
    layers["input"] = std::make_shared<InputLayer<float>>();
    return std::make_shared<Layer>(layers, std::make_shared<ByteStream>(connection() + body), kVersion);
}

Tensor frameOf(int32_t bins, int32_t channels) {
    Tensor frame({1, bins, channels});
    float* values = frame.mutableValues();
    for (int32_t i = 0; i < bins * channels; ++i) values[i] = static_cast<float>((i * 13) % 29) * 0.05f - 0.7f;
    return frame;
}

// Runs one frame per iteration and reports the rate over the whole timed loop.
template <typename Layer>
void runFrames(benchmark::State& state, Layer& layer, const Tensor& frame, double flopsPerFrame) {
    const double peak = bench::corePeakGflops();  // measured before the clock starts
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(layer.process(frame, nullptr));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double gflops = flopsPerFrame * static_cast<double>(state.iterations()) / elapsed.count() * 1e-9;
    state.counters["GFLOP/s"] = gflops;
    state.counters["peak"] = peak;
    state.counters["ratio"] = gflops / peak;
}

// Args: input channels, output channels (depthwise: 1 kernel input channel, outputs = frame channels).
void BM_ConvLayer(benchmark::State& state) {
    const auto inChannels = static_cast<int32_t>(state.range(0));
    const auto outChannels = static_cast<int32_t>(state.range(1));
    const bool depthwise = state.range(2) != 0;
    const int32_t kernelIn = depthwise ? 1 : inChannels;
    std::string body;
    appendTensor(body, {3, 3, kernelIn, outChannels});
    appendTensor(body, {outChannels});
    for (int8_t field : {1, 1, 1, 0, 0}) append(body, field);
    LayerMap layers;
    auto layer = build<ConvLayer<float>>(layers, body);
    const Tensor frame = frameOf(kBins, inChannels);
    runFrames(state, *layer, frame, 2.0 * kBins * outChannels * 3 * 3 * kernelIn);
}

void BM_TransposedConvLayer(benchmark::State& state) {
    const auto inChannels = static_cast<int32_t>(state.range(0));
    const auto outChannels = static_cast<int32_t>(state.range(1));
    const bool depthwise = state.range(2) != 0;
    const int32_t kernelOut = depthwise ? 1 : outChannels;
    std::string body;
    appendTensor(body, {3, 3, kernelOut, inChannels});
    appendTensor(body, {outChannels});
    append<int16_t>(body, static_cast<int16_t>(outChannels));
    for (int8_t field : {1, 1, 0, 0, 0}) append(body, field);
    LayerMap layers;
    auto layer = build<TransposedConvLayer<float>>(layers, body);
    const Tensor frame = frameOf(kBins, inChannels);
    runFrames(state, *layer, frame, 2.0 * kBins * 3 * 3 * kernelOut * inChannels);
}

BENCHMARK(BM_ConvLayer)->ArgNames({"in", "out", "depthwise"})->Args({32, 32, 0})->Args({64, 64, 1});
BENCHMARK(BM_TransposedConvLayer)->ArgNames({"in", "out", "depthwise"})->Args({32, 32, 0})->Args({64, 64, 1});

}  // namespace
