// The whole road a host's audio callback takes: blocks of 512 stereo samples at 44.1 kHz pushed through the
// C interface and pulled back, with the separator-shaped mask model. Each figure is a ratio against a
// yardstick timed in the same run and interleaved with it, so a noisy machine moves both alike: the
// model's own processFrame on frames cut from the same audio (overhead), the same three models one after
// another on one thread (speedup), ordinary audio (denormal tail), the same run with spinning off (CPU load
// at real-time pace).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "MemoryInputStream.h"
#include "RandomValues.h"
#include "SeparatorModel.h"
#include "TarvoEngine.h"
#include "TempFile.h"
#include "api/ProcessorState.h"
#include "core/FourierTransform.h"
#include "core/Signal.h"
#include "nn/NeuralModel.h"
#include "platform/FloatingPointMode.h"
#include "platform/Memory.h"

namespace {

using namespace tarvo;
using namespace tarvo::bench;

constexpr int32_t kChannels = 2;
constexpr int32_t kBlock = 512;
constexpr int32_t kLoopBlocks = 64;  // the audio repeats after this many blocks
constexpr int kWarmUpBlocks = 16;
// The stem separator and its one-thread yardstick take turns of this many frames: block by block, each
// would find the caches full of the other's six models and the pool's workers asleep, which no host that
// runs only the separator sees.
constexpr int64_t kTurnBlocks = 16;

using Audio = std::vector<std::vector<float>>;  // one vector per channel

const SeparatorShape& shape() {
    static const SeparatorShape s;
    return s;
}

const std::string& modelBytes() {
    static const std::string bytes = writeSeparatorModel(shape());
    return bytes;
}

const std::string& modelPath() {
    static const test::TempFile file("separator.model");
    static const bool written = (file.write(modelBytes()), true);
    (void)written;
    return file.path();
}

NeuralModel<float> loadModel() {
    NeuralModel<float> model;
    if (!model.read(std::make_shared<test::MemoryInputStream>(modelBytes())))
        throw std::runtime_error("the separator model does not load");
    return model;
}

// Noise of the loop's length, one channel after another, each sample then passed through
// shape(noise, channel, index, length).
template <typename Shape>
Audio shapedNoise(uint32_t seed, Shape shape) {
    const int32_t length = kLoopBlocks * kBlock;
    Audio audio(kChannels);
    for (int32_t c = 0; c < kChannels; ++c) {
        std::vector<float>& channel = audio[size_t(c)];
        channel = test::congruentialValues(size_t(length), seed + uint32_t(c));
        for (int32_t i = 0; i < length; ++i) channel[size_t(i)] = shape(channel[size_t(i)], c, i, length);
    }
    return audio;
}

// A few partials over noise, at a level music has.
Audio ordinaryAudio() {
    return shapedNoise(70, [](float v, int32_t c, int32_t i, int32_t) {
        return 0.05f * v + 0.2f * std::sin(0.031f * i + c) + 0.1f * std::sin(0.0071f * i);
    });
}

// Noise whose level falls from 1e-36 to 1e-44 over the loop: after the first blocks every sample, and most
// of what the transforms and masks make of it, lies below the smallest normal float.
Audio denormalTail() {
    return shapedNoise(90, [](float v, int32_t, int32_t i, int32_t length) {
        return v * static_cast<float>(1e-36 * std::pow(10.0, -8.0 * i / length));
    });
}

// The spectra the processor cuts from the audio: Hann-windowed frames a hop apart, transformed.
std::vector<ComplexSignal32> spectraOf(const Audio& audio) {
    const int32_t n = shape().fftSize, hop = shape().hopSize;
    const Signal32 window = makeHannWindow(1, n);
    FourierTransform fft;
    fft.setup(n);
    std::vector<ComplexSignal32> spectra;
    const int32_t length = static_cast<int32_t>(audio[0].size());
    for (int32_t start = 0; start + n <= length; start += hop) {
        Signal32 frame(kChannels, n);
        for (int32_t c = 0; c < kChannels; ++c)
            for (int32_t i = 0; i < n; ++i)
                frame.getChannelPointer(c)[i] = audio[size_t(c)][size_t(start + i)] * window.channel(0)[i];
        spectra.push_back(fft.forward(frame));
    }
    return spectra;
}

template <typename Work>
double secondsOf(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A processor handle fed block after block from looping audio, as a host's callback would.
class Host {
public:
    Host(int32_t numModels, Audio audio) : audio_(std::move(audio)), out_(kChannels, std::vector<float>(kBlock)) {
        const std::vector<const char*> paths(size_t(numModels), modelPath().c_str());
        handle_ = numModels == 1 ? tarvoCreateProcessor(paths[0], kChannels, shape().sampleRate)
                                 : tarvoCreateStemSeparator(numModels, const_cast<const char**>(paths.data()),
                                                            kChannels, shape().sampleRate);
        if (handle_ == nullptr) throw std::runtime_error("the processor does not build");
        for (int i = 0; i < kWarmUpBlocks; ++i) block();
    }
    ~Host() { tarvoDeleteProcessor(handle_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The switch that weighs what spinning costs; no host has it.
    void allowSpinning(bool allowed) {
        ThreadPool* pool = static_cast<ProcessorState*>(handle_)->processor.threadPool.get();
        if (pool != nullptr) pool->allowSpinning(allowed);
    }

    void block() {
        const size_t offset = size_t(next_ % kLoopBlocks) * kBlock;
        const float* in[kChannels] = {audio_[0].data() + offset, audio_[1].data() + offset};
        float* out[kChannels] = {out_[0].data(), out_[1].data()};
        tarvoAddAudio(handle_, in, kBlock);
        tarvoGetAudio(handle_, out, kBlock);
        benchmark::DoNotOptimize(out_[0].data());
        ++next_;
    }

private:
    Audio audio_;
    Audio out_;
    void* handle_ = nullptr;
    int64_t next_ = 0;
};

// Models run directly on precomputed spectra, one after another on the calling thread, flushed as the
// processor runs them.
class BareModels {
public:
    BareModels(int32_t numModels, const Audio& audio) : spectra_(spectraOf(audio)) {
        for (int32_t m = 0; m < numModels; ++m) models_.push_back(loadModel());
        for (int i = 0; i < kWarmUpBlocks; ++i) frame();
    }

    void frames(int64_t count) {
        for (int64_t i = 0; i < count; ++i) frame();
    }

    void frame() {
        const platform::LibraryModeScope flushed;
        const ComplexSignal32& spectrum = spectra_[size_t(next_++ % spectra_.size())];
        for (NeuralModel<float>& model : models_) benchmark::DoNotOptimize(model.processFrame(spectrum));
    }

private:
    std::vector<ComplexSignal32> spectra_;
    std::vector<NeuralModel<float>> models_;
    size_t next_ = 0;
};

double audioSeconds(int64_t blocks) { return static_cast<double>(blocks) * kBlock / shape().sampleRate; }

void BM_ProcessorRealtime(benchmark::State& state) {
    const Audio audio = ordinaryAudio();
    Host host(1, audio);
    BareModels model(1, audio);
    double total = 0.0, modelOnly = 0.0;
    for (auto _ : state) {
        const double seconds = secondsOf([&] { host.block(); });
        state.SetIterationTime(seconds);
        total += seconds;
        modelOnly += secondsOf([&] { model.frame(); });
    }
    state.counters["rtf"] = audioSeconds(state.iterations()) / total;
    state.counters["overhead"] = 1.0 - modelOnly / total;
}

void BM_StemSeparatorRealtime(benchmark::State& state) {
    const Audio audio = ordinaryAudio();
    Host separator(3, audio);
    BareModels serial(3, audio);
    double parallel = 0.0, oneThread = 0.0;
    int64_t owed = 0;
    for (auto _ : state) {
        const double seconds = secondsOf([&] { separator.block(); });
        state.SetIterationTime(seconds);
        parallel += seconds;
        if (++owed == kTurnBlocks) oneThread += secondsOf([&] { serial.frames(std::exchange(owed, 0)); });
    }
    oneThread += secondsOf([&] { serial.frames(owed); });
    state.counters["rtf"] = audioSeconds(state.iterations()) / parallel;
    state.counters["speedup"] = oneThread / parallel;
}

// CPU seconds of every thread of the process so far (what std::clock counts on POSIX systems).
double processCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The stem separator fed as a host's audio arrives: each block waits for its due time, so frames come
// about 12 ms apart. The pool's own choice of spinning and spinning off take turns of kTurnBlocks blocks,
// so both see the same load; the first block of a turn only settles the switch and is not counted.
void BM_StemSeparatorPaced(benchmark::State& state) {
    Host separator(3, ordinaryAudio());
    const auto blockTime = std::chrono::duration<double>(kBlock / shape().sampleRate);
    auto due = std::chrono::steady_clock::now();
    double cpu[2] = {0.0, 0.0};  // spinning as chosen, spinning off
    int64_t counted = 0;
    const auto turn = [&](bool spinning) {
        separator.allowSpinning(spinning);
        double before = 0.0;
        for (int64_t b = 0; b < kTurnBlocks; ++b) {
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockTime);
            std::this_thread::sleep_until(due);
            if (b == 1) before = processCpuSeconds();
            separator.block();
        }
        std::this_thread::sleep_until(due + std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockTime));
        cpu[spinning ? 0 : 1] += processCpuSeconds() - before;
    };
    for (auto _ : state) {
        turn(true);
        turn(false);
        counted += kTurnBlocks - 1;
    }
    state.counters["cpu_load"] = cpu[0] / audioSeconds(counted);
    state.counters["vs_sleeping"] = cpu[0] / cpu[1];
}

// The calling thread's control word without flush-to-zero and denormals-are-zero while it lives.
class DefaultFloatingPointMode {
public:
#if defined(__SSE__) || defined(__x86_64__)
    DefaultFloatingPointMode() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80u); }
    ~DefaultFloatingPointMode() { _mm_setcsr(saved_); }
#else
    DefaultFloatingPointMode() : saved_(0) {}
#endif
    DefaultFloatingPointMode(const DefaultFloatingPointMode&) = delete;
    DefaultFloatingPointMode& operator=(const DefaultFloatingPointMode&) = delete;

private:
    uint32_t saved_;
};

void BM_DenormalTail(benchmark::State& state) {
    const DefaultFloatingPointMode callerMode;
    Host tail(1, denormalTail());
    Host normal(1, ordinaryAudio());
    double tailSeconds = 0.0, normalSeconds = 0.0;
    for (auto _ : state) {
        const double seconds = secondsOf([&] { tail.block(); });
        state.SetIterationTime(seconds);
        tailSeconds += seconds;
        normalSeconds += secondsOf([&] { normal.block(); });
    }
    state.counters["vs_normal"] = tailSeconds / normalSeconds;
}

// System allocations per processor block once warmed up, over a single-model processor and a stem
// separator (whose models run on the pool's workers) taking turns.
void BM_ProcessorAllocs(benchmark::State& state) {
    const Audio audio = ordinaryAudio();
    Host single(1, audio);
    Host separator(3, audio);
    const int64_t before = platform::systemAllocationCount();
    for (auto _ : state) {
        single.block();
        separator.block();
    }
    const int64_t allocations = platform::systemAllocationCount() - before;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / (2.0 * static_cast<double>(state.iterations()));
}

BENCHMARK(BM_ProcessorRealtime)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StemSeparatorRealtime)->UseManualTime()->Unit(benchmark::kMicrosecond);
// About 3 s of audio.
BENCHMARK(BM_StemSeparatorPaced)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenormalTail)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessorAllocs)->Unit(benchmark::kMicrosecond);

}  // namespace
