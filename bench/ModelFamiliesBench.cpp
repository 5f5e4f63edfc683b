// Each family of real architectures at the sizes it ships, one spectral frame per push on one thread (a
// separator's models one after another): time per frame, its nominal multiply-adds in GFLOP/s against the
// core peak measured in the same run, and the share of the load-time bounds that one frame takes.
// BM_EarlyPushes: for the families with a lookahead delay and the time-strided ones, each of the first 100
// pushes after a fresh load, timed one by one, against the same push once the models run warm (reset and pushed
// again); worst_early_vs_steady is the largest of those ratios. A layer that makes its state at its first frame
// rather than at load shows here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "CorePeak.h"
#include "MemoryInputStream.h"
#include "ModelBenchSupport.h"
#include "ModelFamilies.h"
#include "core/Signal.h"
#include "nn/NeuralModel.h"

namespace {

using namespace tarvo;
using bench::BoundShares;
using bench::boundShares;
using bench::describe;
using bench::largest;
using bench::spectrumFrame;

void processFrames(std::vector<NeuralModel<float>>& models, const ComplexSignal32& frame, int count) {
    for (int i = 0; i < count; ++i)
        for (NeuralModel<float>& model : models) benchmark::DoNotOptimize(model.processFrame(frame));
}

void BM_ModelFamily(benchmark::State& state, const test::FamilyCase& family) {
    const std::vector<test::FamilyModel> built = family.build();
    std::vector<NeuralModel<float>> models(built.size());
    BoundShares shares;
    double multiplyAdds = 0.0;
    for (size_t i = 0; i < built.size(); ++i) {
        const bool loaded = models[i].read(std::make_shared<test::MemoryInputStream>(built[i].file.bytes()));
        shares = largest(shares, boundShares(models[i]));
        multiplyAdds += built[i].multiplyAdds;
        if (!loaded) {
            state.SkipWithError(("refused at load (" + describe(shares) + ")").c_str());
            return;
        }
    }
    const ComplexSignal32 frame = spectrumFrame(test::family::kAudioChannels, models.front().fftSize / 2 + 1);
    // Past every delay, so that every timed frame runs the whole graph.
    const int warmUp = *std::max_element(family.delays.begin(), family.delays.end()) + 2;
    const double peak = bench::corePeakGflops();  // measured before the clock starts
    std::chrono::duration<double> elapsed{};
    try {
        processFrames(models, frame, warmUp);
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) processFrames(models, frame, 1);
        elapsed = std::chrono::steady_clock::now() - start;
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("fails mid-stream: ") + e.what()).c_str());
        return;
    }
    const double frames = static_cast<double>(state.iterations());
    const double gflops = 2.0 * multiplyAdds * frames / elapsed.count() * 1e-9;
    state.counters["us_per_frame"] = elapsed.count() / frames * 1e6;
    state.counters["MMAC_per_frame"] = multiplyAdds * 1e-6;
    state.counters["GFLOP/s"] = gflops;
    state.counters["ratio"] = gflops / peak;
    state.counters["work_share"] = shares.work;
    state.counters["push_share"] = shares.push;
    state.counters["memory_share"] = shares.memory;
}

constexpr int kEarlyPushes = 100;
constexpr int kRounds = 3;

double pushSeconds(std::vector<NeuralModel<float>>& models, const ComplexSignal32& frame) {
    const auto start = std::chrono::steady_clock::now();
    processFrames(models, frame, 1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool loadFamily(const std::vector<test::FamilyModel>& built, std::vector<NeuralModel<float>>& models) {
    models = std::vector<NeuralModel<float>>(built.size());
    for (size_t i = 0; i < built.size(); ++i)
        if (!models[i].read(std::make_shared<test::MemoryInputStream>(built[i].file.bytes()))) return false;
    return true;
}

// Times of the first kEarlyPushes pushes from the models' present state.
std::vector<double> earlyPushTimes(std::vector<NeuralModel<float>>& models, const ComplexSignal32& frame) {
    std::vector<double> times;
    for (int push = 0; push < kEarlyPushes; ++push) times.push_back(pushSeconds(models, frame));
    return times;
}

// Each push after a fresh load, the fastest of kRounds loads, set against the same push of a warm stream: the
// models reset (state zeroed, nothing allocated) and pushed again, the fastest of kRounds rounds. Setting each
// push against its own counterpart matters for strided models, whose pushes cost what the layers firing on them
// cost. The median warm push is reported beside it.
void BM_EarlyPushes(benchmark::State& state, const test::FamilyCase& family) {
    const std::vector<test::FamilyModel> built = family.build();
    double worstRatio = 0.0, worstEarly = 0.0, steadyMedian = 0.0;
    int worstPush = 0;
    try {
        for (auto _ : state) {
            std::vector<double> early(kEarlyPushes, 1e30), steady(kEarlyPushes, 1e30);
            for (int round = 0; round < kRounds; ++round) {
                std::vector<NeuralModel<float>> models;
                if (!loadFamily(built, models)) {
                    state.SkipWithError("refused at load");
                    return;
                }
                const ComplexSignal32 frame =
                    spectrumFrame(test::family::kAudioChannels, models.front().fftSize / 2 + 1);
                const std::vector<double> fresh = earlyPushTimes(models, frame);
                for (NeuralModel<float>& model : models) model.reset();
                const std::vector<double> warm = earlyPushTimes(models, frame);
                for (int push = 0; push < kEarlyPushes; ++push) {
                    early[push] = std::min(early[push], fresh[push]);
                    steady[push] = std::min(steady[push], warm[push]);
                }
            }
            for (int push = 0; push < kEarlyPushes; ++push) {
                if (early[push] / steady[push] <= worstRatio) continue;
                worstRatio = early[push] / steady[push];
                worstEarly = early[push];
                worstPush = push;
            }
            std::nth_element(steady.begin(), steady.begin() + kEarlyPushes / 2, steady.end());
            steadyMedian = steady[kEarlyPushes / 2];
        }
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("fails mid-stream: ") + e.what()).c_str());
        return;
    }
    state.counters["worst_early_us"] = worstEarly * 1e6;
    state.counters["worst_early_push"] = worstPush;
    state.counters["steady_median_us"] = steadyMedian * 1e6;
    state.counters["worst_early_vs_steady"] = worstRatio;
}

// Families whose first frames differ from the steady ones: a lookahead delay holds results back, a time stride
// fires its layers on some pushes only.
bool startsUnlikeItsSteadyState(const test::FamilyCase& family) {
    return family.timeStrided || *std::max_element(family.delays.begin(), family.delays.end()) > 0;
}

// Beside the families the tests stream, a model too large for them: the frequency mixer at the width that
// takes about eight cores, 1.5 GB of weights.
std::vector<test::FamilyCase> benchmarkedFamilies() {
    std::vector<test::FamilyCase> families = test::familyCases();
    families.push_back(test::singleModel("FrequencyMixer128Hop480At48kHz", 0, 0, [] {
        return test::frequencyMixer(704, 128, 6, 2048, 480, 48000.0);
    }));
    return families;
}

[[maybe_unused]] const bool registered = [] {
    for (const test::FamilyCase& family : benchmarkedFamilies())
        benchmark::RegisterBenchmark(("BM_ModelFamily/" + family.name).c_str(), BM_ModelFamily, family)
            ->Unit(benchmark::kMicrosecond);
    for (const test::FamilyCase& family : test::familyCases())
        if (startsUnlikeItsSteadyState(family))
            benchmark::RegisterBenchmark(("BM_EarlyPushes/" + family.name).c_str(), BM_EarlyPushes, family)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
