// The short-time Fourier engine with a frame operation that hands every spectrum back, stereo, one hop per
// call, against FFTW doing the same transforms (one forward and one inverse real FFT per channel) in the
// same run. vs_fftw is engine time per hop over FFTW time per hop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "FftwYardstick.h"
#include "audio/BaseSpectralProcessor.h"

namespace {

using tarvo::AudioFormat;
using tarvo::ComplexSignal32;
using tarvo::Signal32;

constexpr int32_t kChannels = 2;

class IdentityEngine : public tarvo::BaseSpectralProcessor {
public:
    std::vector<ComplexSignal32> processFrame(const ComplexSignal32& spectrum) override { return {spectrum}; }
};

// Feeds one hop per run, so every run cuts one frame and returns one hop.
class EngineHops {
public:
    EngineHops(int32_t fftSize, int32_t frameSize, int32_t hopSize) : block(kChannels, hopSize) {
        AudioFormat stereo;
        stereo.setDefaultLayout(kChannels);
        stereo.sampleRate = 48000.0;
        engine.prepare(stereo, stereo);
        engine.setSpectralParameters(fftSize, frameSize, hopSize);
        for (int32_t c = 0; c < kChannels; ++c) tarvo::bench::fillRandom(block.getChannelPointer(c), hopSize);
        // Past the priming, so that every timed call returns a hop.
        for (int32_t i = 0; i < frameSize / hopSize + 2; ++i) run();
    }
    void run() { benchmark::DoNotOptimize(engine.process(block).data); }

private:
    IdentityEngine engine;
    Signal32 block;
};

#ifdef TARVO_BENCH_HAS_FFTW
class FftwHops {
public:
    explicit FftwHops(int64_t fftSize) : left(fftSize), right(fftSize) {}
    void run() {
        left.run();
        right.run();
    }

private:
    tarvo::bench::Fftw left, right;
};

// Time is the engine's per batch of hops; the counters give both per hop and their ratio.
void BM_SpectralEngine(benchmark::State& state) {
    const auto frameSize = static_cast<int32_t>(state.range(0));
    const auto hopSize = static_cast<int32_t>(state.range(1));
    const auto fftSize = static_cast<int32_t>(state.range(2));
    EngineHops engine(fftSize, frameSize, hopSize);
    FftwHops fftw(fftSize);
    const int repeats = std::max(1, 65536 / fftSize);
    const auto perHop = tarvo::bench::timeAlternating(state, engine, fftw, repeats);
    state.counters["engine_ns"] = perHop.subject * 1e9;
    state.counters["fftw_ns"] = perHop.yardstick * 1e9;
    state.counters["vs_fftw"] = perHop.subject / perHop.yardstick;
}
BENCHMARK(BM_SpectralEngine)->Args({1024, 256, 1024})->Args({4096, 1024, 4096})->UseManualTime();
#endif

}  // namespace
