// Vector primitives against memcpy of the same number of floats, measured in the same run. Each benchmark
// reports bytes/s and "vs_memcpy", its bytes/s over memcpy's for that size (1 = as fast as a plain copy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "core/VectorArithmetic.h"

namespace {

using namespace tarvo;

struct Buffers {
    explicit Buffers(int n) : a(n, 1.25f), b(n, 0.5f), out(n, 0.0f) {}
    std::vector<float> a, b, out;
};

using Clock = std::chrono::steady_clock;

// memcpy's bytes/s for n floats (source and destination counted), timed once per size and kept.
double memcpyBytesPerSecond(int n) {
    static std::map<int, double> measured;
    if (auto found = measured.find(n); found != measured.end()) return found->second;
    std::vector<float> from(n, 1.0f), to(n, 0.0f);
    const int reps = std::max(1000, 50'000'000 / std::max(n, 1));
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return measured[n] = 2.0 * n * sizeof(float) * reps / seconds;
}

// Runs body once per iteration and reports bytes/s and the ratio to memcpy of the same size.
template <typename Body>
void measure(benchmark::State& state, int arrays, Body body) {
    const int n = static_cast<int>(state.range(0));
    const double yardstick = memcpyBytesPerSecond(n);
    const auto start = Clock::now();
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double bytes = static_cast<double>(state.iterations()) * n * sizeof(float) * arrays;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["vs_memcpy"] = seconds > 0 ? bytes / seconds / yardstick : 0.0;
}

void BM_Memcpy(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    measure(state, 2, [&] { std::memcpy(buf.out.data(), buf.a.data(), buf.a.size() * sizeof(float)); });
}

template <void (*Op)(const float*, const float*, float*, int32_t)>
void BM_Binary(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    const int n = static_cast<int>(state.range(0));
    measure(state, 3, [&] { Op(buf.a.data(), buf.b.data(), buf.out.data(), n); });
}

void BM_CopyFloats(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    measure(state, 2, [&] { copyFloats(buf.a.data(), buf.out.data(), static_cast<int32_t>(state.range(0))); });
}

void BM_AddProductConstant(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    measure(state, 3,
            [&] { addProductConstant(buf.a.data(), 0.5f, buf.out.data(), static_cast<int32_t>(state.range(0))); });
}

void BM_DotProduct(benchmark::State& state) {
    Buffers buf(static_cast<int>(state.range(0)));
    measure(state, 2,
            [&] { benchmark::DoNotOptimize(dotProduct(buf.a.data(), buf.b.data(), static_cast<int32_t>(state.range(0)))); });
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
