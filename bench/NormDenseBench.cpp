// The dense layer and the PreNorm layer on one frame per push, in GFLOP/s; BM_CorePeakFma in the same
// program is the yardstick for the core's peak.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nn/layers/DenseLayer.h"
#include "nn/layers/PreNormLayer.h"

namespace {

using namespace tarvo;

constexpr int32_t kVersion = 4106;

// A layer record's connection part and body, read back from memory.
class RecordStream final : public BinaryInputStream {
public:
    explicit RecordStream(std::string bytes) : bytes_(std::move(bytes)) {}

    int32_t read(void* buffer, int32_t count) override {
        const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(bytes_.size()) - position_);
        const int32_t delivered = static_cast<int32_t>(std::min<int64_t>(count, available));
        if (delivered > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(delivered));
        position_ += delivered;
        return delivered;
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

template <typename Value>
void append(std::string& out, Value value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);  // the bench hosts are little-endian
}

void appendTensor(std::string& out, const std::vector<int32_t>& shape, float value) {
    append<uint8_t>(out, 1);  // float32 storage
    append<int8_t>(out, static_cast<int8_t>(shape.size()));
    int64_t count = shape.empty() ? 0 : 1;
    for (int32_t dimension : shape) {
        append(out, dimension);
        count *= dimension;
    }
    for (int64_t i = 0; i < count; ++i) append(out, value + 1e-4f * static_cast<float>(i % 97));
}

std::string recordFromInput(const std::string& body) {
    std::string out;
    append<int32_t>(out, 5);
    out += "input";
    return out + body;
}

Tensor frame(int32_t rows, int32_t columns) {
    Tensor tensor({1, rows, columns});
    float* values = tensor.mutableValues();
    for (int32_t i = 0; i < rows * columns; ++i) values[i] = 0.25f + 0.001f * static_cast<float>(i % 131);
    return tensor;
}

template <typename Layer>
void runLayer(benchmark::State& state, const std::string& body, int32_t rows, int32_t columns, double flopsPerFrame) {
    LayerMap layers;
    layers["input"] = std::make_shared<InputLayer<float>>();
    Layer layer(layers, std::make_shared<RecordStream>(recordFromInput(body)), kVersion);
    const Tensor input = frame(rows, columns);
    for (auto _ : state) {
        layer.process(input, nullptr);
        benchmark::DoNotOptimize(layer.output.data->values);
        benchmark::ClobberMemory();
    }
    state.counters["GFLOP/s"] =
        benchmark::Counter(flopsPerFrame * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A multiply and an add per (output row, input row, channel), and the bias.
void BM_DenseLayer(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const int32_t columns = static_cast<int32_t>(state.range(1));
    std::string body;
    appendTensor(body, {rows, rows, columns}, 0.01f);
    appendTensor(body, {rows * columns}, 0.5f);
    const double values = double(rows) * columns;
    runLayer<DenseLayer<float>>(state, body, rows, columns, 2.0 * values * rows + values);
}

// Squares and sums for the level, one multiply per value, and the ring's dot products.
void BM_PreNormLayer(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const int32_t columns = static_cast<int32_t>(state.range(1));
    const int32_t ringLength = 8;
    std::string body;
    appendTensor(body, {ringLength}, 0.125f);
    runLayer<PreNormLayer<float>>(state, body, rows, columns, 3.0 * rows * columns + 2.0 * ringLength);
}

BENCHMARK(BM_DenseLayer)->Args({256, 16});
BENCHMARK(BM_PreNormLayer)->Args({512, 32});

}  // namespace
