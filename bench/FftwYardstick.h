#pragma once
// FFTW single precision as the FFT yardstick: one measured r2c and one c2r plan of the same size, and the
// batch timer that the ratio benchmarks alternate between ours and FFTW.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>

#ifdef TARVO_BENCH_HAS_FFTW
#include <fftw3.h>
#endif

namespace tarvo::bench {

inline void fillRandom(float* x, int64_t n) {
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    for (int64_t i = 0; i < n; ++i) x[i] = distribution(generator);
}

template <typename Transform>
double secondsFor(Transform& transform, int repeats) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        transform.run();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times subject and yardstick in alternating batches of repeats runs, so a noisy machine slows both alike;
// the subject's batches are the benchmark's manual time. Returns seconds per run of each.
struct AlternatingTimes {
    double subject;
    double yardstick;
};

template <typename Subject, typename Yardstick>
AlternatingTimes timeAlternating(benchmark::State& state, Subject& subject, Yardstick& yardstick, int repeats) {
    double subjectTotal = 0.0, yardstickTotal = 0.0;
    for (auto _ : state) {
        const double subjectSeconds = secondsFor(subject, repeats);
        yardstickTotal += secondsFor(yardstick, repeats);
        subjectTotal += subjectSeconds;
        state.SetIterationTime(subjectSeconds);
    }
    const double runs = static_cast<double>(state.iterations()) * repeats;
    return {subjectTotal / runs, yardstickTotal / runs};
}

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
    // One forward and one inverse transform.
    void run() {
        fftwf_execute(forward);
        fftwf_execute(backward);
        // Keeps the values bounded from one round trip to the next.
        signal[0] *= 1.0f / static_cast<float>(size);
    }

private:
    float* signal;
    fftwf_complex* spectrum;
    fftwf_plan forward, backward;
    int64_t size;
};

#endif

}  // namespace tarvo::bench
