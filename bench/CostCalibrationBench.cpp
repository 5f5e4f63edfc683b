// What the load-time cost count's units really cost, swept over every layer kind and processor stage. Each
// point is a model built in memory (tests/support/SweepGraph.h) that runs one kind across one of its shape
// axes (rows from 1 to millions, channels from 1 to 1,024, taps, histories, strides, weights from kilobytes
// to the bound, on both sides of every cache size), or a shape that stresses one term of the count (bursts
// of tiny frames, flushes down many paths, a join holding many tiny frames, wide frames, long attention
// history, a wide dense layer), or a real model; processor points run a mask model through the spectral
// engine at FFT sizes up to 2^20, hops down to 1, 1 to 15 busses, masks shaped, one or two channels.
// A model is loaded and pushed one model frame at a time past every delay, then `pushes` more pushes are
// timed one by one (a processor: blocks of one hop, one frame each). Counters:
//   s_per_unit           mean seconds per push / counted work per frame
//   push_s_per_unit      slowest push's seconds / counted work of the busiest push
//   rss_bytes_per_float  (RSS after the pushes - RSS before building the file) / counted floats
//   live_vs_counted      live bytes of the library's blocks gained since before the load, read after the
//                        pushes / 4 bytes a counted float (memory and weights)
//   vs_conv              s_per_unit / s_per_unit of a plain 64->64 3x3 convolution stack, measured once a run
//   push_vs_conv         push_s_per_unit / that same yardstick
//   work, pushWork, memory  the count itself
// A point the bounds refuse is skipped with its bound shares. When the program ends, a table gives each
// kind's worst points: highest and lowest vs_conv, highest push_vs_conv, highest RSS per float, highest live
// bytes per counted byte, and the worst of those over every point.
// BM_CostCalibrationRandom/N/seed builds N random valid graphs over every kind from the seed, measures each
// and reports (and prints) the worst ratios; BM_CostCalibrationRandomAxis/<axis>/N/seed does the same for the
// random graphs of one axis (RandomSweepGraph.h), noted in the table as Random<axis>.
//
// RSS comes from /proc/self/statm. Freed memory is handed back to the system (malloc_trim) before each
// reading, so the difference is what the model holds (its weights too, which the count leaves out). The
// library's block caches and the allocator still keep pages of earlier points and of the yardstick
// (measured once, after the first point), so a point whose blocks they hold reads low; clean RSS takes one
// point a process:
//   for p in $(tarvo_bench --benchmark_list_tests --benchmark_filter='BM_CostCalibration/'); do
//     tarvo_bench --benchmark_filter="^$p\$"; done
// A whole sweep takes a few minutes: --benchmark_filter='BM_CostCalibration/Conv/' runs one kind.
// system_blocks_per_push counts the blocks a push takes from the system: those past the largest recycled
// class, which the C library may hand out again from its heap without their pages faulting in, depending on
// what ran before in the process (run such a point alone for the count's case).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "AllLayersModel.h"
#include "CalibrationMeasure.h"
#include "CalibrationSweep.h"
#include "ModelBenchSupport.h"
#include "ProcessorModels.h"
#include "RandomSweepGraph.h"
#include "TempFile.h"
#include "audio/AudioFormat.h"
#include "audio/ProcessorCost.h"
#include "audio/TarvoProcessor.h"
#include "core/Signal.h"
#include "nn/NeuralModel.h"
#include "platform/Memory.h"

namespace {

using namespace tarvo;
using namespace tarvo::bench;

// A processor frame costs what its stages count, each model with the stages it brings; a separator's
// models run one after another on this thread here, so their counts add up.
ModelCost processorFrameCost(const TarvoProcessor& processor) {
    ModelCost total;
    for (const ModelCost& cost : processor.stageCosts()) {
        total.work += cost.work;
        total.pushWork += cost.pushWork;
        total.memory += cost.memory;
        total.weights += cost.weights;
    }
    return total;
}

void report(benchmark::State& state, const std::string& kind, const std::string& name, const PushTimes& times,
            const ModelCost& cost, int64_t rssGrowth, int64_t liveGrowth) {
    const CalibrationFigures figures = figuresOf(times, cost, rssGrowth, liveGrowth);
    setCounters(state, figures, cost);
    noteCalibration(kind, name, figures);
}

// Rounds of a point's pushes: a machine's interruptions only ever add time, and a few of them outweigh
// pushes of microseconds, so a model or processor that pushes quickly is pushed round after round and its
// fastest round kept.
constexpr int kMaxRounds = 7;
constexpr double kRoundsSeconds = 0.02;

template <typename TimedPush>
PushTimes fastestRound(TimedPush push, int pushes, const PushTimes& first = {}) {
    PushTimes fastest = first;
    double spent = first.total;
    for (int round = first.count > 0 ? 1 : 0; round < kMaxRounds && (round == 0 || spent < kRoundsSeconds); ++round) {
        PushTimes times;
        for (int p = 0; p < pushes; ++p) times.add(push());
        spent += times.total;
        if (fastest.count == 0 || times.total < fastest.total) fastest = times;
    }
    return fastest;
}

PushTimes fastestRound(NeuralModel<float>& model, const ComplexSignal32& frame, std::vector<ComplexSignal32>& out,
                       int pushes, const PushTimes& first = {}) {
    return fastestRound([&] { return timedPush(model, frame, out); }, pushes, first);
}

void BM_CostCalibration(benchmark::State& state, const CalibrationPoint& point) {
    pinHeapThresholds();
    ModelCost cost;
    PushTimes times;
    int64_t rssGrowth = 0, liveGrowth = 0;
    {
        releaseFreedMemory();
        const int64_t rssBefore = residentBytes();
        const test::ModelFile file = point.build();
        const int64_t liveBefore = platform::liveBlockBytes();
        NeuralModel<float> model;
        try {
            if (!loadModel(model, file)) {
                state.SkipWithError(("refused at load (" + describe(boundShares(model)) + ")").c_str());
                return;
            }
            cost = model.frameCost;
            const ComplexSignal32 frame = spectrumFor(model);
            std::vector<ComplexSignal32> out;
            state.counters["first_push_s"] = warmUp(model, frame, out);
            const int64_t sysBefore = platform::systemAllocationCount();
            for (auto _ : state) {
                const double seconds = timedPush(model, frame, out);
                state.SetIterationTime(seconds);
                times.add(seconds);
            }
            // Blocks from the system in the timed pushes, a push: those past the largest recycled class.
            state.counters["system_blocks_per_push"] =
                static_cast<double>(platform::systemAllocationCount() - sysBefore) / static_cast<double>(state.iterations());
            times = fastestRound(model, frame, out, static_cast<int>(times.count), times);
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("fails: ") + e.what()).c_str());
            return;
        }
        liveGrowth = platform::liveBlockBytes() - liveBefore;
        releaseFreedMemory();  // what building and loading the file freed is not the model's
        rssGrowth = residentBytes() - rssBefore;
    }
    report(state, point.kind, point.name, times, cost, rssGrowth, liveGrowth);
}

test::ModelFile processorModel(const ProcessorPoint& point) {
    test::MaskModelSpec spec;
    spec.sampleRate = point.modelRate;
    spec.fftSize = spec.frameSize = point.modelFft;
    spec.hopSize = point.modelHop;
    spec.bins = point.modelFft / 2;
    spec.channels = point.channels;
    spec.names.clear();
    for (int b = 0; b < point.busses; ++b) spec.names.push_back("Stem " + std::to_string(b + 1));
    spec.names.push_back("Residual");
    test::ModelFile file = test::maskModel(spec);
    if (point.busses == 1) return file;
    // A mask per stem and channel: a 1x1 convolution spreads each channel over the stems before the sigmoid.
    test::ConvParams spread;
    spread.kernelIn = point.channels;
    spread.outChannels = point.busses * point.channels;
    spread.weights.assign(size_t(spread.kernelIn) * size_t(spread.outChannels), 0.0f);
    for (int stem = 0; stem < point.busses; ++stem)
        for (int c = 0; c < point.channels; ++c)
            spread.weights[size_t(c) * size_t(spread.outChannels) + size_t(stem * point.channels + c)] =
                1.0f / float(stem + 1);
    file.layers.back().inputs = {"stems"};
    file.layers.insert(file.layers.end() - 1,
                       test::LayerRecord{.name = "stems", .typeCode = test::all_layers::kConv, .inputs = {"affine"},
                                         .body = test::convLayerBody(spread, {})});
    return file;
}

Signal32 noiseBlock(int32_t channels, int32_t samples) {
    Signal32 block(channels, samples, 0.0f);
    for (int32_t c = 0; c < channels; ++c) {
        float* values = block.getChannelPointer(c);
        for (int32_t i = 0; i < samples; ++i)
            values[i] = static_cast<float>((i * 7919 + c * 104729) % 2003) / 2003.0f - 0.5f;
    }
    return block;
}

bool prepareProcessor(TarvoProcessor& processor, const ProcessorPoint& point, const std::string& path) {
    if (!processor.loadModels(std::vector<std::string>(static_cast<size_t>(point.models), path))) return false;
    AudioFormat format;
    format.setDefaultLayout(point.channels);
    format.sampleRate = point.modelRate * point.rateScale;
    if (!processor.prepare(format, format)) return false;
    if (point.shaping)
        for (int32_t bus = 0; bus <= point.busses; ++bus) processor.setShaping(bus, 50.0f);
    return true;
}

void BM_CostCalibrationProcessor(benchmark::State& state, const ProcessorPoint& point) {
    pinHeapThresholds();
    ModelCost cost;
    PushTimes times;
    int64_t rssGrowth = 0, liveGrowth = 0;
    {
        releaseFreedMemory();
        const int64_t rssBefore = residentBytes();
        const test::TempFile file("calibration.model");
        file.write(processorModel(point).bytes());
        const int64_t liveBefore = platform::liveBlockBytes();
        TarvoProcessor processor;
        if (!prepareProcessor(processor, point, file.path())) {
            state.SkipWithError("refused at load or prepare");
            return;
        }
        cost = processorFrameCost(processor);
        const int32_t hop = point.modelHop * point.rateScale;
        const Signal32 block = noiseBlock(point.channels, hop);
        try {
            // Past the engine's priming and the model's delay, so that every timed block runs one whole frame.
            const int32_t warmUpBlocks = processor.getLatency(hop) / hop + 4;
            for (int32_t i = 0; i < warmUpBlocks; ++i) benchmark::DoNotOptimize(processor.process(block));
            const auto timedProcess = [&] {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(processor.process(block));
                return secondsSince(start);
            };
            for (auto _ : state) {
                const double seconds = timedProcess();
                state.SetIterationTime(seconds);
                times.add(seconds);
            }
            times = fastestRound(timedProcess, static_cast<int>(times.count), times);
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("fails mid-stream: ") + e.what()).c_str());
            return;
        }
        liveGrowth = platform::liveBlockBytes() - liveBefore;
        releaseFreedMemory();
        rssGrowth = residentBytes() - rssBefore;
    }
    report(state, "Processor", point.name, times, cost, rssGrowth, liveGrowth);
}

// Seconds of CPU every thread of the process has run, the workers' included.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The stages every model of a separator shares run once a frame on the calling thread, though each model's
// count holds them (each model is held to the bounds on its own): counted once here, as they run.
ModelCost separatorFrameCost(const TarvoProcessor& processor, const ProcessorPoint& point) {
    StageShape shape;
    shape.fftSize = shape.frameSize = processor.fftSize;
    shape.hopSize = processor.hopSize;
    shape.inputChannels = shape.outputChannels = shape.modelInputChannels = shape.modelOutputChannels = point.channels;
    const int64_t shared = cappedSum(analysisCost(shape).work, synthesisCost(shape).work);
    ModelCost total = processorFrameCost(processor);
    const int64_t repeats = static_cast<int64_t>(processor.stageCosts().size()) - 1;
    total.work -= repeats * shared;
    total.pushWork -= repeats * shared;
    return total;
}

// A separator's models run on their workers, each frame handed to them and back: what a push costs is the
// CPU of every thread meanwhile, and the count adds up every model's.
void BM_CostCalibrationSeparator(benchmark::State& state, const ProcessorPoint& point) {
    pinHeapThresholds();
    PushTimes times;
    const test::TempFile file("calibration.model");
    file.write(processorModel(point).bytes());
    TarvoProcessor processor;
    if (!prepareProcessor(processor, point, file.path())) {
        state.SkipWithError("refused at load or prepare");
        return;
    }
    const ModelCost cost = separatorFrameCost(processor, point);
    const Signal32 block = noiseBlock(point.channels, processor.hopSize);
    try {
        const int32_t warmUpBlocks = processor.getLatency(processor.hopSize) / processor.hopSize + 16;
        for (int32_t i = 0; i < warmUpBlocks; ++i) benchmark::DoNotOptimize(processor.process(block));
        for (auto _ : state) {
            const double start = processCpuSeconds();
            benchmark::DoNotOptimize(processor.process(block));
            const double seconds = processCpuSeconds() - start;
            state.SetIterationTime(seconds);
            times.add(seconds);
        }
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("fails mid-stream: ") + e.what()).c_str());
        return;
    }
    state.counters["frames_per_s"] = processor.framesPerSecond();
    state.counters["cpu_s_per_audio_s"] = times.total / static_cast<double>(std::max<int64_t>(times.count, 1)) *
                                          processor.framesPerSecond();
    report(state, "Separator", point.name, times, cost, 0, 0);
}

struct RandomWorst {
    double value = 0.0;
    uint32_t seed = 0;
};

// A random graph of a seed, and the pushes that time it.
struct RandomGraph {
    test::ModelFile file;
    int pushes = 5;
    int64_t recordFloats = 0;  // held as read by layers no frame reaches, which the count leaves out
};

struct RandomWorstFigures {
    RandomWorst highest, lowest{1e300}, push, rss, live;
    int refused = 0, measured = 0;

    void add(const CalibrationFigures& f, uint32_t seed) {
        ++measured;
        if (f.vsConv > highest.value) highest = {f.vsConv, seed};
        if (f.vsConv < lowest.value) lowest = {f.vsConv, seed};
        if (f.vsConvPush > push.value) push = {f.vsConvPush, seed};
        if (f.rssPerFloat > rss.value) rss = {f.rssPerFloat, seed};
        if (f.liveVsCounted > live.value) live = {f.liveVsCounted, seed};
    }
};

using RandomBuild = std::function<RandomGraph(uint32_t seed)>;

// Built, loaded, warmed up and pushed graph.pushes times (the fastest round); false when refused at load,
// failing, or giving results faster than frames come in.
bool measureRandom(const RandomBuild& build, uint32_t seed, CalibrationFigures& figures) {
    PushTimes times;
    ModelCost cost;
    int64_t rssGrowth = 0, liveGrowth = 0;
    try {
        releaseFreedMemory();
        const int64_t rssBefore = residentBytes();
        const RandomGraph graph = build(seed);
        const int64_t liveBefore = platform::liveBlockBytes();
        NeuralModel<float> model;
        if (!loadModel(model, graph.file)) return false;
        // Results faster than frames in come one a frame in, the rest held until the add raises: such a
        // model has no steady stream to time (processors refuse it).
        if (model.outputTiming.rate.value() > 1.0) {
            std::printf("random graph %u gives %g results a frame in: no steady stream\n", seed,
                        model.outputTiming.rate.value());
            return false;
        }
        cost = model.frameCost;
        cost.weights += graph.recordFloats;
        const ComplexSignal32 frame = spectrumFor(model);
        std::vector<ComplexSignal32> out;
        warmUp(model, frame, out);
        times = fastestRound(model, frame, out, graph.pushes);
        liveGrowth = platform::liveBlockBytes() - liveBefore;
        releaseFreedMemory();
        rssGrowth = residentBytes() - rssBefore;
    } catch (const std::exception& e) {
        std::printf("random graph %u fails: %s\n", seed, e.what());
        return false;
    }
    figures = figuresOf(times, cost, rssGrowth, liveGrowth);
    return true;
}

// N random graphs from seed, seed + 1, ...; each noted under `kind` and the worst printed under `label`.
void runRandomGraphs(benchmark::State& state, const std::string& kind, const std::string& label,
                     const RandomBuild& build) {
    pinHeapThresholds();
    const auto count = static_cast<int>(state.range(0));
    const auto firstSeed = static_cast<uint32_t>(state.range(1));
    RandomWorstFigures worst;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            const uint32_t seed = firstSeed + static_cast<uint32_t>(i);
            CalibrationFigures f;
            if (!measureRandom(build, seed, f)) {
                ++worst.refused;
                continue;
            }
            noteCalibration(kind, "seed" + std::to_string(seed), f);
            worst.add(f, seed);
        }
    }
    std::printf("%s: %d measured, %d refused; highest vs_conv %.3g (seed %u), lowest %.3g (seed %u), "
                "highest push vs_conv %.3g (seed %u), highest rss B/float %.3g (seed %u), highest live/counted "
                "%.3g (seed %u)\n",
                label.c_str(), worst.measured, worst.refused, worst.highest.value, worst.highest.seed,
                worst.lowest.value, worst.lowest.seed, worst.push.value, worst.push.seed, worst.rss.value,
                worst.rss.seed, worst.live.value, worst.live.seed);
    state.counters["graphs"] = worst.measured;
    state.counters["refused"] = worst.refused;
    state.counters["worst_vs_conv"] = worst.highest.value;
    state.counters["lowest_vs_conv"] = worst.measured > 0 ? worst.lowest.value : 0.0;
    state.counters["worst_push_vs_conv"] = worst.push.value;
    state.counters["worst_rss_bytes_per_float"] = worst.rss.value;
    state.counters["worst_live_vs_counted"] = worst.live.value;
}

// N random graphs from seed, seed + 1, ... of 16 layers over every kind.
void BM_CostCalibrationRandom(benchmark::State& state) {
    runRandomGraphs(state, "Random", "random graphs",
                    [](uint32_t seed) { return RandomGraph{test::RandomSweepGraph(seed).build(16)}; });
}

// Timed pushes cover the strides' period, so that strided layers weigh at their rate.
void BM_CostCalibrationRandomAxis(benchmark::State& state, test::SweepAxis axis, const std::string& name) {
    runRandomGraphs(state, "Random" + name, "random " + name + " graphs", [axis](uint32_t seed) {
        test::RandomSweepGraph graph(seed);
        RandomGraph made{graph.build(axis)};
        made.pushes = std::max(made.pushes, graph.period());
        made.recordFloats = graph.unreachedRecordFloats();
        return made;
    });
}

[[maybe_unused]] const bool registered = [] {
    std::vector<CalibrationPoint> points = layerSweep();
    for (CalibrationPoint& special : specialShapes()) points.push_back(std::move(special));
    for (CalibrationPoint& packing : packingSweep()) points.push_back(std::move(packing));
    for (CalibrationPoint& shape : workingSetShapes()) points.push_back(std::move(shape));
    for (const CalibrationPoint& point : points)
        benchmark::RegisterBenchmark(("BM_CostCalibration/" + point.kind + "/" + point.name).c_str(),
                                     BM_CostCalibration, point)
            ->UseManualTime()
            ->Iterations(point.pushes)
            ->Unit(benchmark::kMillisecond);
    for (const ProcessorPoint& point : processorSweep())
        benchmark::RegisterBenchmark(("BM_CostCalibration/Processor/" + point.name).c_str(),
                                     BM_CostCalibrationProcessor, point)
            ->UseManualTime()
            ->Iterations(point.pushes)
            ->Unit(benchmark::kMillisecond);
    for (const ProcessorPoint& point : separatorSweep())
        benchmark::RegisterBenchmark(("BM_CostCalibration/Processor/" + point.name).c_str(),
                                     BM_CostCalibrationSeparator, point)
            ->UseManualTime()
            ->Iterations(point.pushes)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CostCalibrationRandom", BM_CostCalibrationRandom)
        ->Args({64, 1})
        ->Args({256, 1000})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    // Graphs a minute's run or less each.
    const struct {
        test::SweepAxis axis;
        const char* name;
        int graphs;
    } axes[] = {{test::SweepAxis::cacheChain, "CacheChain", 12}, {test::SweepAxis::fanOut, "FanOut", 24},
                {test::SweepAxis::bursts, "Bursts", 48},         {test::SweepAxis::oneRow, "OneRow", 12},
                {test::SweepAxis::unreached, "Unreached", 128}};
    for (const auto& a : axes)
        benchmark::RegisterBenchmark((std::string("BM_CostCalibrationRandomAxis/") + a.name).c_str(),
                                     BM_CostCalibrationRandomAxis, a.axis, std::string(a.name))
            ->Args({a.graphs, 1})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
