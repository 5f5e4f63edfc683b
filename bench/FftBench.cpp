// Forward plus inverse real FFT of one channel, ours against FFTW single precision (measured plan, r2c and
// c2r) in the same run. BM_FftRatio alternates the two in short batches and reports ours / FFTW.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "FftwYardstick.h"
#include "platform/Memory.h"
#include "platform/RealFft.h"

namespace {

using tarvo::platform::RealFft;

int32_t orderOf(int64_t n) {
    int32_t order = 0;
    while ((int64_t{1} << order) < n) ++order;
    return order;
}

struct AlignedFloats {
    explicit AlignedFloats(int64_t n)
        : data(static_cast<float*>(tarvo::platform::alignedMalloc(static_cast<int32_t>(n * sizeof(float))))) {}
    ~AlignedFloats() { tarvo::platform::alignedFree(data); }
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;
    float* data;
};

class Ours {
public:
    explicit Ours(int64_t n) : fft(orderOf(n)), signal(n), spectrum(n + 2), work(n) { tarvo::bench::fillRandom(signal.data, n); }
    void run() {
        fft.forward(signal.data, spectrum.data, work.data);
        fft.inverse(spectrum.data, signal.data, work.data);
        // Keeps the values bounded from one round trip to the next.
        signal.data[0] *= 1.0f / static_cast<float>(fft.size());
    }

private:
    RealFft fft;
    AlignedFloats signal, spectrum, work;
};

void BM_FftTarvo(benchmark::State& state) {
    Ours ours(state.range(0));
    for (auto _ : state) {
        ours.run();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FftTarvo)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(1 << 17)->Arg(1 << 20);

#ifdef TARVO_BENCH_HAS_FFTW
using tarvo::bench::Fftw;

void BM_FftFftw(benchmark::State& state) {
    Fftw fftw(state.range(0));
    for (auto _ : state) {
        fftw.run();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FftFftw)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(1 << 17)->Arg(1 << 20);

// Time is ours per batch; the counters give ours and FFTW per round trip and their ratio.
void BM_FftRatio(benchmark::State& state) {
    const int64_t n = state.range(0);
    Ours ours(n);
    Fftw fftw(n);
    const int repeats = static_cast<int>(std::max<int64_t>(1, 65536 / n));
    const auto perRound = tarvo::bench::timeAlternating(state, ours, fftw, repeats);
    state.counters["ours_ns"] = perRound.subject * 1e9;
    state.counters["fftw_ns"] = perRound.yardstick * 1e9;
    state.counters["ratio"] = perRound.subject / perRound.yardstick;
}
BENCHMARK(BM_FftRatio)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->Arg(1 << 18)->Arg(1 << 20)->UseManualTime();
#endif

}  // namespace
