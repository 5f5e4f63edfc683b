// A whole stem-separation mask model, one spectral frame per push as a host streams it, in GFLOP/s of its
// nominal multiply-add work and as a fraction of the core peak measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CorePeak.h"
#include "MemoryInputStream.h"
#include "SeparatorModel.h"
#include "core/Signal.h"
#include "nn/NeuralModel.h"

namespace {

using namespace tarvo;
using namespace tarvo::bench;

ComplexSignal32 spectrumFrame(int32_t channels, int32_t bins) {
    ComplexSignal32 frame(channels, bins);
    for (int32_t c = 0; c < channels; ++c) {
        std::complex<float>* values = frame.getChannelPointer(c);
        for (int32_t k = 0; k < bins; ++k)
            values[k] = {static_cast<float>((k * 7 + c) % 23) * 0.1f - 1.1f, static_cast<float>((k * 5 + 3 * c) % 19) * 0.1f - 0.9f};
    }
    return frame;
}

// Written once: the benchmark runs its function several times.
const std::string& separatorFile(const SeparatorShape& shape) {
    static const std::string bytes = writeSeparatorModel(shape);
    return bytes;
}

// Timings mean little if the weights drive every mask to a NaN or to a rail of the sigmoid.
bool masksAreUseful(const std::vector<ComplexSignal32>& frames) {
    if (frames.size() != 1) return false;
    const ComplexSignal32& masks = frames.front();
    int64_t between = 0;
    for (int32_t c = 0; c < masks.numChannels; ++c)
        for (int32_t k = 0; k < masks.numSamples; ++k) {
            const float m = masks.channel(c)[k].real();
            if (!std::isfinite(m)) return false;
            between += m > 0.01f && m < 0.99f;
        }
    return between > int64_t{masks.numChannels} * masks.numSamples / 4;
}

void BM_SeparatorModel(benchmark::State& state) {
    const SeparatorShape shape;
    NeuralModel<float> model;
    if (!model.read(std::make_shared<test::MemoryInputStream>(separatorFile(shape))))
        throw std::runtime_error("the separator model does not load");
    const ComplexSignal32 frame = spectrumFrame(shape.audioChannels, shape.fftSize / 2 + 1);
    const double flopsPerFrame = 2.0 * separatorMultiplyAdds(shape);
    const double peak = corePeakGflops();  // measured before the clock starts
    std::vector<ComplexSignal32> masks;
    for (int i = 0; i < 3; ++i) masks = model.processFrame(frame);
    if (!masksAreUseful(masks)) {
        state.SkipWithError("the separator model gives no finite, unsaturated masks");
        return;
    }

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(model.processFrame(frame));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double frames = static_cast<double>(state.iterations());
    const double gflops = flopsPerFrame * frames / elapsed.count() * 1e-9;
    state.counters["GFLOP/s"] = gflops;
    state.counters["peak"] = peak;
    state.counters["ratio"] = gflops / peak;
    state.counters["us_per_frame"] = elapsed.count() / frames * 1e6;
    state.counters["MMAC_per_frame"] = flopsPerFrame * 0.5e-6;
}

BENCHMARK(BM_SeparatorModel)->Unit(benchmark::kMicrosecond);

}  // namespace
