// float16 words widened to floats, as the model reader does for a float16 tensor record, on each CPU path,
// against memcpy of the same float16 bytes measured in the same run. Reports ns_per_value and "vs_memcpy":
// memcpy's time over the conversion's (1 = as fast as copying the words unconverted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/CpuPath.h"
#include "platform/HalfFloats.h"

namespace {

using Clock = std::chrono::steady_clock;

// Words spread over every sign, mantissa and exponent below 16 (magnitudes under 2, subnormals among them),
// as weights are: none reaches the exponent 31 that the vector paths patch.
std::vector<uint16_t> spreadWords(int n) {
    std::vector<uint16_t> words(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) words[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 40503u) & 0xBFFF;
    return words;
}

// Seconds memcpy takes for n float16 words.
double memcpySecondsPerRun(int n) {
    const std::vector<uint16_t> from = spreadWords(n);
    std::vector<uint16_t> to(from.size());
    const int reps = std::max(200, 20'000'000 / std::max(n, 1));
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint16_t));
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

// Arguments: the number of words, then the CpuPath.
void BM_HalfToFloat(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto path = static_cast<tarvo::platform::CpuPath>(state.range(1));
    state.SetLabel(tarvo::platform::cpuPathName(path));
    if (!tarvo::platform::cpuSupports(path)) {
        state.SkipWithError("path not supported here");
        return;
    }
    tarvo::platform::ScopedCpuPath scope(path);
    const std::vector<uint16_t> words = spreadWords(n);
    std::vector<float> values(words.size());
    const double yardstick = memcpySecondsPerRun(n);
    const auto start = Clock::now();
    for (auto _ : state) {
        tarvo::platform::halfsToFloats(words.data(), values.data(), n);
        benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["ns_per_value"] = seconds * 1e9 / n;
    state.counters["vs_memcpy"] = seconds > 0 ? yardstick / seconds : 0.0;
}

// 4096 words is the reader's chunk; 2^20 words spill the caches.
BENCHMARK(BM_HalfToFloat)->ArgsProduct({{4096, 1 << 20}, {0, 1, 2}});

}  // namespace
