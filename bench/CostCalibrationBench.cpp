// What the load-time cost count's units really cost. Each shape stresses one term of the count (see
// src/nn/GraphFlow.h, src/nn/FrameFlow.h and each layer's flow()) and is scaled to load under the current
// bounds: bursts of tiny frames, flushes down many paths, a join holding many tiny frames, wide one-channel
// convolutions (and the same multiply-adds over 16 channels), wide frames, long attention history, a wide
// dense layer, and a few real models. Each is loaded from memory and pushed one model frame at a time past
// every delay, then `pushes` more pushes are timed one by one. Counters:
//   s_per_unit           mean seconds per push / frameCost.work
//   push_s_per_unit      slowest push's seconds / frameCost.pushWork
//   rss_bytes_per_float  (RSS after the pushes - RSS before building the file) / frameCost.memory
//   vs_conv              s_per_unit / s_per_unit of a plain 64->64 3x3 convolution stack, measured once a run
//   first_push_s         seconds of the model's first push (untimed otherwise), which makes the layers' state
//   work, pushWork, memory  the count itself
// A shape the bounds refuse is skipped with its bound shares.
//
// RSS comes from /proc/self/statm. Freed memory is handed back to the system (malloc_trim) before each
// reading, so the difference is what the model holds (its weights too, which the count leaves out). The
// library's block caches and the allocator still keep pages of earlier shapes and of the yardstick (measured
// once, after the first shape), so a shape whose blocks they hold reads low; clean RSS takes one shape a
// process:
//   for s in $(tarvo_bench --benchmark_list_tests --benchmark_filter=BM_CostCalibration | cut -d/ -f2); do
//     tarvo_bench --benchmark_filter="BM_CostCalibration/$s/"; done
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "HostileShapes.h"
#include "MemoryInputStream.h"
#include "ModelBenchSupport.h"
#include "ModelFamilies.h"
#include "core/Signal.h"
#include "nn/NeuralModel.h"

namespace {

using namespace tarvo;

struct CalibrationShape {
    std::string name;
    std::function<test::ModelFile()> build;
    int pushes = 20;  // timed, after the warm-up
};

test::ModelFile fileOf(const test::FamilyModel& model) { return model.file; }

// The yardstick: a convolution into 64 channels, then 8 of 64 to 64 channels, 3x3 taps, on 512 bins.
test::ModelFile convYardstick() { return fileOf(test::convStack(512, 8, 64)); }

constexpr int kLongHop = 1024;

std::vector<CalibrationShape> calibrationShapes() {
    using test::JoinKind;
    return {
        // Flushes through ladders of 2^18 and 2^10 paths, one a push and 126 a push: each goes down one path
        // to the frame the last upsampler holds, when it holds one.
        {"FlushLadder18RungsOneFlushAPush", [] { return test::flushLadder(2, 18, 2); }, 20},
        {"FlushLadder10Rungs126FlushesAPush", [] { return test::flushLadder(127, 10, 127); }, 20},
        // 129,032 one-value frames a push through 3 upsamplers, 4 ReLUs and 3 strided convolutions. The shapes
        // whose pushes are heavy come at a hop of 1,024, so that the bound per second lets them load.
        {"TinyFrameBurst129K", [] { return test::upsampledTinyFrames({127, 127, 8}, 4, kLongHop); }, 10},
        // The input holds 127 x 127 x 64 = 1,032,256 frames of one value while a branch at 1/127 of the rate,
        // through 64 attention layers of delay 127, catches up.
        {"JoinHolding1MTinyFrames", [] { return test::longHeldJoin({127}, 127, JoinKind::add, 64); }, 200},
        // 512 frequency taps on 520,192 rows into one channel, and 32 taps into each of 16 channels.
        {"WideFreqConv512Taps1Channel", [] { return test::wideFreqConv(512, 127 * 4096, 1, kLongHop); }, 10},
        {"WideFreqConv32Taps16Channels", [] { return test::wideFreqConv(512, 127 * 4096, 16, kLongHop); }, 10},
        // Frames of 4.16 million rows through 8 ReLUs.
        {"WideFrames4MRows8ReLUs", [] { return test::wideFrames(127 * 32767, 8, 1024); }, 10},
        // The frequency upsampler that makes the wide rows above, alone (by 127, and by 4 from 32,512 bins);
        // 8,128 bins packed, through a 1x1 convolution and unpacked; wide frames without an upsampler.
        {"FreqUpsampler4MRows", [] { return test::wideFrames(127 * 32767, 0); }, 10},
        {"FreqUpsampler130KRows", [] { return test::wideFrames(127 * 1024, 0); }, 30},
        {"SpectrumPacking8KBins", [] { return test::wideFrames(127 * 64, 0); }, 100},
        {"WideFrames16KBins256Channels8ReLUs", [] { return test::wideChannelFrames(16384, 256, 8); }, 10},
        {"Frames1KBins64Channels8ReLUs", [] { return test::wideChannelFrames(1024, 64, 8); }, 50},
        // 256 frames of 1,024 x 64 of history, 16.8 million floats, read every frame.
        {"AttentionHistory256Frames", [] { return test::longAttentionHistory(256, 64, 1024, 256); }, 20},
        {"WideDense2048Bins", [] { return test::wideDense(2048); }, 50},
        // Real models.
        {"ConvStack64x8Bins512", convYardstick, 30},
        {"ResidualW16N12Bins1024", [] { return fileOf(test::residualChain(1024, 16, 12)); }, 30},
        {"UNetWidth16To256Depth8Bins1024",
         [] { return fileOf(test::uNet(1024, test::doublingLevels(8, 16, 256))); }, 30},
        {"AttentionAdd64Bins1024", [] { return fileOf(test::delayedAttention(1024, 64, test::Join::add)); }, 30},
    };
}

// 0 where there is no /proc/self/statm.
int64_t residentBytes() {
#if defined(__linux__)
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return int64_t{resident} * sysconf(_SC_PAGESIZE);
#else
    return 0;
#endif
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool load(NeuralModel<float>& model, const std::function<test::ModelFile()>& build) {
    return model.read(std::make_shared<test::MemoryInputStream>(build().bytes()));
}

ComplexSignal32 spectrumFor(const NeuralModel<float>& model) {
    return bench::spectrumFrame(model.numInputChannels, std::max(model.fftSize / 2 + 1, model.numBins));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Past every delay, so that every timed push runs the whole graph; returns the seconds of the first push,
// which also makes the layers' state.
double warmUp(NeuralModel<float>& model, const ComplexSignal32& frame, std::vector<ComplexSignal32>& out) {
    const auto start = std::chrono::steady_clock::now();
    model.processFrameInto(frame, out);
    const double first = secondsSince(start);
    for (int64_t i = 0; i < int64_t{model.latencyFrames} + 3; ++i) model.processFrameInto(frame, out);
    return first;
}

// Mean seconds per push over frameCost.work for the yardstick, measured once a run: the median of a few
// rounds, so that one disturbed round does not skew every shape's vs_conv.
double convSecondsPerUnit() {
    static const double secondsPerUnit = [] {
        NeuralModel<float> model;
        if (!load(model, convYardstick)) return 0.0;
        const ComplexSignal32 frame = spectrumFor(model);
        std::vector<ComplexSignal32> out;
        warmUp(model, frame, out);
        constexpr int kRounds = 5, kPushes = 20;
        std::vector<double> rounds;
        for (int r = 0; r < kRounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPushes; ++i) model.processFrameInto(frame, out);
            rounds.push_back(secondsSince(start) / kPushes);
        }
        std::sort(rounds.begin(), rounds.end());
        return rounds[kRounds / 2] / static_cast<double>(model.frameCost.work);
    }();
    return secondsPerUnit;
}

void BM_CostCalibration(benchmark::State& state, const CalibrationShape& shape) {
    ModelCost cost;
    double total = 0.0, slowest = 0.0, first = 0.0;
    int64_t rssGrowth = 0;
    {
        releaseFreedMemory();
        const int64_t rssBefore = residentBytes();
        NeuralModel<float> model;
        if (!load(model, shape.build)) {
            state.SkipWithError(("refused at load (" + bench::describe(bench::boundShares(model)) + ")").c_str());
            return;
        }
        cost = model.frameCost;
        const ComplexSignal32 frame = spectrumFor(model);
        std::vector<ComplexSignal32> out;
        try {
            first = warmUp(model, frame, out);
            for (auto _ : state) {
                const auto start = std::chrono::steady_clock::now();
                model.processFrameInto(frame, out);
                const double seconds = secondsSince(start);
                benchmark::DoNotOptimize(out.data());
                state.SetIterationTime(seconds);
                total += seconds;
                slowest = std::max(slowest, seconds);
            }
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("fails mid-stream: ") + e.what()).c_str());
            return;
        }
        releaseFreedMemory();  // what building and loading the file freed is not the model's
        rssGrowth = residentBytes() - rssBefore;
    }
    // After the shape's own readings, so that a process that runs one shape measures its memory alone.
    const double yardstick = convSecondsPerUnit();
    const double sPerUnit = total / static_cast<double>(state.iterations()) / static_cast<double>(cost.work);
    state.counters["s_per_unit"] = sPerUnit;
    state.counters["push_s_per_unit"] = slowest / static_cast<double>(cost.pushWork);
    state.counters["rss_bytes_per_float"] = static_cast<double>(rssGrowth) / static_cast<double>(cost.memory);
    state.counters["first_push_s"] = first;
    state.counters["vs_conv"] = yardstick > 0.0 ? sPerUnit / yardstick : 0.0;
    state.counters["work"] = static_cast<double>(cost.work);
    state.counters["pushWork"] = static_cast<double>(cost.pushWork);
    state.counters["memory"] = static_cast<double>(cost.memory);
}

[[maybe_unused]] const bool registered = [] {
    for (const CalibrationShape& shape : calibrationShapes())
        benchmark::RegisterBenchmark(("BM_CostCalibration/" + shape.name).c_str(), BM_CostCalibration, shape)
            ->UseManualTime()
            ->Iterations(shape.pushes)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
