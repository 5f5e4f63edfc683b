// What a value through a transcendental function of the vector calls costs in the load-time count's units
// (src/nn/FrameFlow.h), to pick kExpCost and kLogCost: seconds per value of expFloats and logFloats, less a
// plain pass (addConstant), over the seconds per unit of the convolution yardstick measured in the same run;
// and what a vector call on a row of one value costs (kVectorCallCost), from the four calls an RMS norm
// makes on each row of frames of one channel. Counter units_per_value is the constant to count.
//
// BM_LayerCostModel runs the hostile shapes of the layer kinds that count them, scaled down until they load,
// and reports vs_conv: seconds per counted unit over the yardstick's. The bounds' promise in CPU time holds
// while it stays near the costliest shape of the calibration benchmark (about 2.2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CalibrationMeasure.h"
#include "HostileShapes.h"
#include "ModelBenchSupport.h"
#include "ModelFamilies.h"
#include "core/VectorArithmetic.h"
#include "nn/NeuralModel.h"

namespace {

using namespace tarvo;
using bench::convSecondsPerUnit;  // the calibration benchmark's yardstick
using bench::secondsSince;

constexpr int32_t kValues = 1 << 14;  // stays in the caches, as a frame does between layers
constexpr int kRounds = 7;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds per value of `call` over kValues values, the median of a few rounds.
double secondsPerValue(const std::function<void(const float*, float*)>& call) {
    std::vector<float> in(kValues), out(kValues);
    for (int32_t i = 0; i < kValues; ++i) in[size_t(i)] = 0.5f + static_cast<float>(i % 97) / 16.0f;
    constexpr int kCalls = 200;
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) call(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        rounds.push_back(secondsSince(start) / kCalls / kValues);
    }
    return median(rounds);
}

void BM_LayerCost(benchmark::State& state, const std::function<void(const float*, float*)>& call) {
    const double pass = secondsPerValue([](const float* in, float* out) { addConstant(in, 1.0f, out, kValues); });
    double seconds = 0.0;
    for (auto _ : state) seconds = secondsPerValue(call);
    const double yardstick = convSecondsPerUnit();
    state.counters["ns_per_value"] = seconds * 1e9;
    state.counters["pass_ns_per_value"] = pass * 1e9;
    state.counters["units_per_value"] = yardstick > 0.0 ? (seconds - pass) / yardstick : 0.0;
}

void BM_LayerCostModel(benchmark::State& state, const std::function<test::ModelFile()>& build) {
    NeuralModel<float> model;
    if (!bench::loadModel(model, build())) {
        state.SkipWithError(("refused at load (" + bench::describe(bench::boundShares(model)) + ")").c_str());
        return;
    }
    const ComplexSignal32 frame = bench::spectrumFor(model);
    std::vector<ComplexSignal32> out;
    bench::warmUp(model, frame, out);
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        model.processFrameInto(frame, out);
        const double push = secondsSince(start);
        state.SetIterationTime(push);
        seconds += push;
    }
    const double perUnit = seconds / static_cast<double>(state.iterations()) / static_cast<double>(model.frameCost.work);
    const double yardstick = convSecondsPerUnit();
    state.counters["vs_conv"] = yardstick > 0.0 ? perUnit / yardstick : 0.0;
    const bench::BoundShares shares = bench::boundShares(model);
    state.counters["work_share"] = shares.work;
    state.counters["memory_share"] = shares.memory;
}

[[maybe_unused]] const bool registered = [] {
    const std::vector<std::pair<const char*, std::function<test::ModelFile()>>> models = {
        {"PreNorm2e20Taps", [] { return test::longPreNorm(1 << 20, 64); }},
        {"TimeFilter1024TapsOn8192Bins", [] { return test::longTimeFilter(1024, 8192, 256); }},
        {"RowNorms16On163835Rows", [] { return test::wideNorms(163835, 16, 4096); }},
        {"Softplus8On163835Rows", [] { return test::wideSoftplus(163835, 8, 1024); }},
        {"PhaseSplit16ConvsStride127", [] { return test::phaseSplitConvs(2064, 127, 16, 1024); }},
    };
    for (const auto& [name, build] : models)
        benchmark::RegisterBenchmark((std::string("BM_LayerCostModel/") + name).c_str(), BM_LayerCostModel, build)
            ->UseManualTime()
            ->Iterations(10)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LayerCost/exp", BM_LayerCost,
                                 [](const float* in, float* out) { expFloats(in, out, kValues); })
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_LayerCost/log", BM_LayerCost,
                                 [](const float* in, float* out) { logFloats(in, out, kValues); })
        ->Iterations(1);
    // Four calls a row of one value, as many rows as values: a quarter of that is one call.
    benchmark::RegisterBenchmark("BM_LayerCost/vectorCall", BM_LayerCost,
                                 [](const float* in, float* out) {
                                     const float gain = 1.5f;
                                     for (int32_t row = 0; row < kValues; ++row) {
                                         const float level = normL2(in + row, 1);
                                         multiplyConstant(in + row, 1.0f / (level + 1e-12f), out + row, 1);
                                         multiplyFloats(out + row, &gain, out + row, 1);
                                         addFloats(out + row, &gain, out + row, 1);
                                     }
                                 })
        ->Iterations(1);
    return true;
}();

}  // namespace
