// Vector primitives against memcpy of the same number of bytes, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/VectorArithmetic.h"

namespace {

using namespace tarvo;

struct Buffers {
    explicit Buffers(int n) : a(n, 1.25f), b(n, 0.5f), out(n, 0.0f) {}
    std::vector<float> a, b, out;
};

void setBytes(benchmark::State& state, int arrays) {
    state.SetBytesProcessed(state.iterations() * state.range(0) * int64_t{sizeof(float)} * arrays);
}

void BM_Memcpy(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::memcpy(buf.out.data(), buf.a.data(), buf.a.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    setBytes(state, 2);
}

template <void (*Op)(const float*, const float*, float*, int32_t)>
void BM_Binary(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Op(buf.a.data(), buf.b.data(), buf.out.data(), n);
        benchmark::ClobberMemory();
    }
    setBytes(state, 3);
}

void BM_CopyFloats(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        copyFloats(buf.a.data(), buf.out.data(), static_cast<int32_t>(state.range(0)));
        benchmark::ClobberMemory();
    }
    setBytes(state, 2);
}

void BM_AddProductConstant(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        addProductConstant(buf.a.data(), 0.5f, buf.out.data(), static_cast<int32_t>(state.range(0)));
        benchmark::ClobberMemory();
    }
    setBytes(state, 3);
}

void BM_DotProduct(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(dotProduct(buf.a.data(), buf.b.data(), static_cast<int32_t>(state.range(0))));
    setBytes(state, 2);
}

#define TARVO_SIZES ->Arg(64)->Arg(1024)->Arg(65536)
BENCHMARK(BM_Memcpy) TARVO_SIZES;
BENCHMARK(BM_CopyFloats) TARVO_SIZES;
BENCHMARK(BM_Binary<addFloats>) TARVO_SIZES;
BENCHMARK(BM_Binary<multiplyFloats>) TARVO_SIZES;
BENCHMARK(BM_Binary<divideFloats>) TARVO_SIZES;
BENCHMARK(BM_Binary<addProduct>) TARVO_SIZES;
BENCHMARK(BM_AddProductConstant) TARVO_SIZES;
BENCHMARK(BM_DotProduct) TARVO_SIZES;

}  // namespace
