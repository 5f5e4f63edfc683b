// Each family of real architectures at the sizes it ships, one spectral frame per push on one thread (a
// separator's models one after another): time per frame, its nominal multiply-adds in GFLOP/s against the
// core peak measured in the same run, and the share of the load-time bounds that one frame takes.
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
#include "ModelFamilies.h"
#include "core/Signal.h"
#include "nn/ModelLimits.h"
#include "nn/NeuralModel.h"

namespace {

using namespace tarvo;

// The share of each load-time bound that the model's frames take; the one place that names them.
struct BoundShares {
    double work = 0.0;    // per model frame, of what the rate and hop allow
    double push = 0.0;    // in the busiest push
    double memory = 0.0;  // held at once
};

BoundShares boundShares(const NeuralModel<float>& model) {
    return {static_cast<double>(model.frameCost.work) / static_cast<double>(model.workPerFrameLimit()),
            static_cast<double>(model.frameCost.pushWork) / static_cast<double>(kMaxPushWork),
            static_cast<double>(model.frameCost.memory) / static_cast<double>(kMaxFrameMemory)};
}

BoundShares largest(const BoundShares& a, const BoundShares& b) {
    return {std::max(a.work, b.work), std::max(a.push, b.push), std::max(a.memory, b.memory)};
}

std::string describe(const BoundShares& shares) {
    return "work share " + std::to_string(shares.work) + ", push share " + std::to_string(shares.push) +
           ", memory share " + std::to_string(shares.memory);
}

ComplexSignal32 spectrumFrame(int32_t channels, int32_t bins) {
    ComplexSignal32 frame(channels, bins);
    for (int32_t c = 0; c < channels; ++c) {
        std::complex<float>* values = frame.getChannelPointer(c);
        for (int32_t k = 0; k < bins; ++k)
            values[k] = {static_cast<float>((k * 7 + c) % 23) * 0.1f - 1.1f,
                         static_cast<float>((k * 5 + 3 * c) % 19) * 0.1f - 0.9f};
    }
    return frame;
}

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

[[maybe_unused]] const bool registered = [] {
    for (const test::FamilyCase& family : test::familyCases())
        benchmark::RegisterBenchmark(("BM_ModelFamily/" + family.name).c_str(), BM_ModelFamily, family)
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
