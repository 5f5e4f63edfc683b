// Core peak: a tight multiply-add loop over independent accumulators, so that neither latency nor memory
// limits it. Each instruction-set variant is compiled for its own target and picked at run time.
#include "CorePeak.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tarvo::bench {

namespace {

constexpr int kAccumulators = 16;  // enough to cover FMA latency times the FMA pipes of current cores
constexpr int64_t kPeakIterations = int64_t{1} << 22;

__attribute__((target("avx512f"))) float fmaLoopAvx512(int64_t iterations) {
    __m512 acc[kAccumulators];
    for (int k = 0; k < kAccumulators; ++k) acc[k] = _mm512_set1_ps(1.0f + 0.001f * k);
    const __m512 scale = _mm512_set1_ps(0.9999999f), step = _mm512_set1_ps(1e-7f);
    for (int64_t i = 0; i < iterations; ++i)
        for (int k = 0; k < kAccumulators; ++k) acc[k] = _mm512_fmadd_ps(acc[k], scale, step);
    alignas(64) float lanes[16];
    __m512 sum = acc[0];
    for (int k = 1; k < kAccumulators; ++k) sum = _mm512_add_ps(sum, acc[k]);
    _mm512_store_ps(lanes, sum);
    float total = 0.0f;
    for (float lane : lanes) total += lane;
    return total;
}

__attribute__((target("avx2,fma"))) float fmaLoopAvx2(int64_t iterations) {
    __m256 acc[kAccumulators];
    for (int k = 0; k < kAccumulators; ++k) acc[k] = _mm256_set1_ps(1.0f + 0.001f * k);
    const __m256 scale = _mm256_set1_ps(0.9999999f), step = _mm256_set1_ps(1e-7f);
    for (int64_t i = 0; i < iterations; ++i)
        for (int k = 0; k < kAccumulators; ++k) acc[k] = _mm256_fmadd_ps(acc[k], scale, step);
    alignas(32) float lanes[8];
    __m256 sum = acc[0];
    for (int k = 1; k < kAccumulators; ++k) sum = _mm256_add_ps(sum, acc[k]);
    _mm256_store_ps(lanes, sum);
    float total = 0.0f;
    for (float lane : lanes) total += lane;
    return total;
}

// Without FMA: a multiply and an add per lane, which still counts two operations.
float mulAddLoopSse(int64_t iterations) {
    __m128 acc[kAccumulators];
    for (int k = 0; k < kAccumulators; ++k) acc[k] = _mm_set1_ps(1.0f + 0.001f * k);
    const __m128 scale = _mm_set1_ps(0.9999999f), step = _mm_set1_ps(1e-7f);
    for (int64_t i = 0; i < iterations; ++i)
        for (int k = 0; k < kAccumulators; ++k) acc[k] = _mm_add_ps(_mm_mul_ps(acc[k], scale), step);
    alignas(16) float lanes[4];
    __m128 sum = acc[0];
    for (int k = 1; k < kAccumulators; ++k) sum = _mm_add_ps(sum, acc[k]);
    _mm_store_ps(lanes, sum);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

struct Kernel {
    float (*loop)(int64_t);
    int lanes;
    const char* isa;
};

Kernel widestKernel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return {fmaLoopAvx512, 16, "avx512f"};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {fmaLoopAvx2, 8, "avx2+fma"};
    return {mulAddLoopSse, 4, "sse2"};
}

double flopsOf(const Kernel& kernel, int64_t iterations) {
    return 2.0 * kAccumulators * kernel.lanes * static_cast<double>(iterations);
}

// Best of short runs over half a second, since the machine is shared: a core that starts the run at a low
// clock or under a neighbour's burst would otherwise set a low peak and inflate every ratio of the run.
double measurePeak() {
    const Kernel kernel = widestKernel();
    double best = 0.0;
    const auto begin = std::chrono::steady_clock::now();
    for (int run = 0; run < 7 || std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(500); ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(kernel.loop(kPeakIterations));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::max(best, flopsOf(kernel, kPeakIterations) / elapsed.count() * 1e-9);
    }
    return best;
}

void BM_CorePeakFma(benchmark::State& state) {
    const Kernel kernel = widestKernel();
    const int64_t iterations = int64_t{1} << 16;
    for (auto _ : state) benchmark::DoNotOptimize(kernel.loop(iterations));
    const double gflop = flopsOf(kernel, iterations) * static_cast<double>(state.iterations()) * 1e-9;
    state.counters["GFLOP/s"] = benchmark::Counter(gflop, benchmark::Counter::kIsRate);
    state.SetLabel(kernel.isa);
}

BENCHMARK(BM_CorePeakFma);

}  // namespace

double corePeakGflops() {
    static const double peak = measurePeak();
    return peak;
}

std::string corePeakIsa() { return widestKernel().isa; }

}  // namespace tarvo::bench
