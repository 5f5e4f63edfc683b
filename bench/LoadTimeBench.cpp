// Loading a model file through the C interface (tarvoCreateModel on a file) against parsing the same bytes
// from memory (NeuralModel::read on a MemoryInputStream), measured alternately in the same run, over record
// kinds and counts. Reading should cost in proportion to the file: a system call per chunk, not per field,
// and no look-up that walks the layers.
// Kinds: a chain of cheap layers (count: layers); one concatenation of that many inputs (links); a
// smoothing layer of that many weights stored as float16 or float32 (values); chains of frequency rescales
// of 32,767 one-tap entries (count: layers); joins of no input (layers), a record flood; 24 concatenations
// that each name the same layers (count: layers named).
// Counters:
//   MB             the file's size
//   s_per_MB       seconds per MB through the C interface
//   us_per_layer   microseconds per layer record through the C interface
//   vs_memory      the C interface's time over parsing the same bytes from memory
//   loads          1 when the file loads, 0 when it is refused
// BM_AnalysisTime follows a new frame shape through a model of upsamplers below a sum (count: upsamplers),
// against reading the model from memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostileShapes.h"
#include "MemoryInputStream.h"
#include "TarvoEngine.h"
#include "TempFile.h"
#include "nn/GraphFlow.h"
#include "nn/NeuralModel.h"

namespace tarvo::bench {
namespace {

using test::HostileGraph;
using test::ModelFile;

ModelFile reluChain(int layers) {
    HostileGraph g(64, 2);
    std::string x = "input";
    for (int i = 0; i < layers; ++i) x = g.relu(x);
    return g.file(x);
}

ModelFile wideConcat(int inputs) {
    return test::concatsOfTheSameLayers(inputs, 1);
}

// A smoothing of frames of one value over `taps` frames, its weights stored as given.
ModelFile longSmoothing(int taps, bool float16) {
    HostileGraph g(1, 1);
    if (float16) g.storeFloat16();
    return g.file(g.preNorm("input", taps), 4096);
}

enum Kind : int { kChain, kJoinLinks, kFloat16Values, kFloat32Values, kRescales, kEmptyJoins, kSharedConcats };

ModelFile fileOf(int kind, int count) {
    switch (kind) {
    case kChain: return reluChain(count);
    case kJoinLinks: return wideConcat(count);
    case kFloat16Values: return longSmoothing(count, true);
    case kFloat32Values: return longSmoothing(count, false);
    case kRescales: return test::oneTapRescales(count, 32767);
    case kEmptyJoins: return test::emptyJoins(count);
    case kSharedConcats: return test::concatsOfTheSameLayers(count, 24);
    default: return {};
    }
}

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoadTime(benchmark::State& state) {
    const ModelFile file = fileOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string bytes = file.bytes();
    test::TempFile path("load.model");
    path.write(bytes);
    double throughFile = 0.0, fromMemory = 0.0;
    bool loads = false;
    for (auto _ : state) {
        throughFile += secondsOf([&] {
            void* handle = tarvoCreateModel(path.path().c_str());
            loads = handle != nullptr;
            tarvoDeleteModel(handle);
        });
        fromMemory += secondsOf([&] {
            auto model = std::make_unique<NeuralModel<float>>();
            benchmark::DoNotOptimize(model->read(std::make_shared<test::MemoryInputStream>(bytes)));
        });
    }
    const double runs = static_cast<double>(state.iterations());
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;
    state.counters["MB"] = megabytes;
    state.counters["s_per_MB"] = throughFile / runs / megabytes;
    state.counters["us_per_layer"] = throughFile / runs / static_cast<double>(std::max<size_t>(file.layers.size(), 1)) * 1e6;
    state.counters["vs_memory"] = throughFile / fromMemory;
    state.counters["loads"] = loads ? 1.0 : 0.0;
}

BENCHMARK(BM_LoadTime)
    ->ArgNames({"kind", "count"})
    ->Args({kChain, 1000})
    ->Args({kChain, 100000})
    ->Args({kJoinLinks, 32767})
    ->Args({kFloat16Values, 1 << 22})
    ->Args({kFloat32Values, 1 << 22})
    ->Args({kRescales, 30})
    ->Args({kEmptyJoins, 1000000})
    ->Args({kEmptyJoins, 3000000})
    ->Args({kSharedConcats, 32767})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Counters:
//   read_ms       reading the model from memory
//   analysis_ms   following a frame shape through its graph, as a tensor of a new shape is
void BM_AnalysisTime(benchmark::State& state) {
    const std::string bytes = test::upsamplersBelowAWideSum(64, static_cast<int>(state.range(0))).bytes();
    NeuralModel<float> model;
    double reading = 0.0, analysing = 0.0;
    int32_t rows = 1;
    for (auto _ : state) {
        reading += secondsOf([&] {
            if (!model.read(std::make_shared<test::MemoryInputStream>(bytes))) state.SkipWithError("does not load");
        });
        analysing += secondsOf([&] {
            ModelCost cost;
            benchmark::DoNotOptimize(followFrames(model.flowGraph(), {rows, 1}, 1, cost));
        });
        rows = rows % 64 + 1;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["read_ms"] = reading / runs * 1e3;
    state.counters["analysis_ms"] = analysing / runs * 1e3;
}

BENCHMARK(BM_AnalysisTime)->ArgNames({"upsamplers"})->Arg(0)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvo::bench
