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

void withSizes(benchmark::internal::Benchmark* benchmark) { benchmark->Arg(64)->Arg(1024)->Arg(65536); }

BENCHMARK(BM_Memcpy)->Apply(withSizes);
BENCHMARK(BM_CopyFloats)->Apply(withSizes);
BENCHMARK(BM_Binary<addFloats>)->Apply(withSizes);
BENCHMARK(BM_Binary<multiplyFloats>)->Apply(withSizes);
BENCHMARK(BM_Binary<divideFloats>)->Apply(withSizes);
BENCHMARK(BM_Binary<addProduct>)->Apply(withSizes);
BENCHMARK(BM_AddProductConstant)->Apply(withSizes);
BENCHMARK(BM_DotProduct)->Apply(withSizes);

}  // namespace
