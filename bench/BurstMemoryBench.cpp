// What separators whose blocks come back up through upsamplers hold, against what loading counts for them.
// Each is loaded from memory and pushed one model frame at a time past its delay and through three rounds
// of its slowest level (one frame every 32 model frames); the peak resident size of the process over that (VmHWM, reset before the load through
// /proc/self/clear_refs) less the resident size before it is what the model took, its weights too, which
// the count leaves out. Counters:
//   counted_MB    frameCost.memory floats, 4 bytes each
//   peak_MB       the measured peak growth
//   counted_vs_peak  the ratio of the two
//   memory_share  of the load-time bound
// Each run of one process measures cleanly only its first shape (the allocator and the block caches keep
// pages): run them one by one, e.g. tarvo_bench --benchmark_filter='BM_BurstSeparatorMemory/blocks:8/chains:1/'.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BurstModels.h"
#include "CalibrationMeasure.h"
#include "MemoryInputStream.h"
#include "ModelBenchSupport.h"
#include "core/Signal.h"
#include "nn/NeuralModel.h"

namespace {

using namespace tarvo;

// A field of /proc/self/status in bytes; 0 where there is none.
int64_t statusBytes(const char* field) {
    int64_t kilobytes = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::strncmp(line, field, length) == 0) kilobytes = std::strtoll(line + length, nullptr, 10);
        std::fclose(status);
    }
    return kilobytes * 1024;
}

// Starts the peak resident size again from the current one (Linux 4.0 and later).
void resetPeak() {
    bench::releaseFreedMemory();
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

void BM_BurstSeparatorMemory(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    const bool chains = state.range(1) != 0;
    const std::string bytes = test::upsampledSeparator(blocks, {.chains = chains}).file.bytes();
    for (auto _ : state) {
        resetPeak();
        const int64_t before = statusBytes("VmRSS:");
        auto model = std::make_unique<NeuralModel<float>>();
        if (!model->read(std::make_shared<test::MemoryInputStream>(bytes))) {
            state.SkipWithError(("refused at load (" + bench::describe(bench::boundShares(*model)) + ")").c_str());
            return;
        }
        const ComplexSignal32 frame = bench::spectrumFrame(model->numInputChannels, model->numBins);
        std::vector<ComplexSignal32> out;
        const int64_t rounds = 3 * 32 + model->latencyFrames;
        for (int64_t t = 0; t < rounds; ++t) model->processFrameInto(frame, out);
        const int64_t peak = statusBytes("VmHWM:") - before;
        const double counted = static_cast<double>(model->frameCost.memory) * 4.0;
        state.counters["counted_MB"] = counted / 1e6;
        state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
        state.counters["counted_vs_peak"] = peak > 0 ? counted / static_cast<double>(peak) : 0.0;
        state.counters["memory_share"] = bench::boundShares(*model).memory;
    }
}

// Blocks, and whether each level comes up through a chain of its own (1) or through the levels above (0).
BENCHMARK(BM_BurstSeparatorMemory)
    ->ArgsProduct({{2, 4, 8}, {0, 1}})
    ->ArgNames({"blocks", "chains"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
