// Forward plus inverse real FFT of one channel, ours against FFTW single precision (measured plan, r2c and
// c2r) in the same run. BM_FftRatio alternates the two in short batches and reports ours / FFTW.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/Memory.h"
#include "platform/RealFft.h"

#ifdef TARVO_BENCH_HAS_FFTW
#include <fftw3.h>
#endif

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

void fillRandom(float* x, int64_t n) {
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    for (int64_t i = 0; i < n; ++i) x[i] = distribution(generator);
}

class Ours {
public:
    explicit Ours(int64_t n) : fft(orderOf(n)), signal(n), spectrum(n + 2), work(n) { fillRandom(signal.data, n); }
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
BENCHMARK(BM_FftTarvo)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384);

#ifdef TARVO_BENCH_HAS_FFTW
class Fftw {
public:
    explicit Fftw(int64_t n)
        : signal(fftwf_alloc_real(n)), spectrum(fftwf_alloc_complex(n / 2 + 1)),
          forward(fftwf_plan_dft_r2c_1d(static_cast<int>(n), signal, spectrum, FFTW_MEASURE)),
          backward(fftwf_plan_dft_c2r_1d(static_cast<int>(n), spectrum, signal, FFTW_MEASURE)), size(n) {
        fillRandom(signal, n);
    }
    ~Fftw() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(spectrum);
        fftwf_free(signal);
    }
    Fftw(const Fftw&) = delete;
    Fftw& operator=(const Fftw&) = delete;
    void run() {
        fftwf_execute(forward);
        fftwf_execute(backward);
        signal[0] *= 1.0f / static_cast<float>(size);
    }

private:
    float* signal;
    fftwf_complex* spectrum;
    fftwf_plan forward, backward;
    int64_t size;
};

void BM_FftFftw(benchmark::State& state) {
    Fftw fftw(state.range(0));
    for (auto _ : state) {
        fftw.run();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FftFftw)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384);

template <typename Transform>
double secondsFor(Transform& transform, int repeats) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        transform.run();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Time is ours per batch; the counters give ours and FFTW per round trip and their ratio.
void BM_FftRatio(benchmark::State& state) {
    const int64_t n = state.range(0);
    Ours ours(n);
    Fftw fftw(n);
    const int repeats = static_cast<int>(std::max<int64_t>(1, 65536 / n));
    double oursTotal = 0.0, fftwTotal = 0.0;
    for (auto _ : state) {
        const double oursSeconds = secondsFor(ours, repeats);
        fftwTotal += secondsFor(fftw, repeats);
        oursTotal += oursSeconds;
        state.SetIterationTime(oursSeconds);
    }
    const double rounds = static_cast<double>(state.iterations()) * repeats;
    state.counters["ours_ns"] = oursTotal / rounds * 1e9;
    state.counters["fftw_ns"] = fftwTotal / rounds * 1e9;
    state.counters["ratio"] = oursTotal / fftwTotal;
}
BENCHMARK(BM_FftRatio)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->UseManualTime();
#endif

}  // namespace
