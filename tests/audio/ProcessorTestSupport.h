#pragma once
// For the processor's unit tests: model files written to temporary paths, processors loaded from them,
// spectra of reproducible values, a double-precision comparison, and layers spliced into a loaded model
// (SplicedLayer.h).

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LayerBodies.h"
#include "ModelFileWriter.h"
#include "RandomValues.h"
#include "SplicedLayer.h"
#include "TempFile.h"
#include "audio/TarvoProcessor.h"

namespace tarvo::test {

using Bin = std::complex<float>;
using Exact = std::complex<double>;

// Sizes of the small models below: 9 bins cover the whole transform, so no bin is filled above the band.
inline constexpr int32_t kFft = 16;
inline constexpr int32_t kHop = 4;
inline constexpr int32_t kBins = kFft / 2 + 1;
inline constexpr double kRate = 48000.0;

// No layers, real-imaginary packing in and out: every frame comes back as it went in.
inline ModelFile identityModel(int inputChannels = 1, int outputMode = 0) {
    ModelFile file;
    file.sampleRate = kRate;
    file.numInputChannels = inputChannels;
    file.numOutputChannels = inputChannels;
    file.inputPacking = {.code = 4, .count = kBins};
    file.outputPacking = {.code = 4, .count = kBins};
    file.outputMode = outputMode;
    file.fftSize = kFft;
    file.frameSize = kFft;
    file.hopSize = kHop;
    return file;
}

// Identity on a mono real-imaginary frame whose output comes `delay` frames late.
inline ModelFile delayedModel(int delay) {
    ModelFile file = identityModel();
    ConvParams conv;
    conv.kernelTime = delay + 1;
    conv.kernelIn = 2;
    conv.outChannels = 2;
    conv.weights.assign(static_cast<size_t>(4 * (delay + 1)), 0.0f);
    conv.weights[0] = conv.weights[3] = 1.0f;  // the oldest tap passes re and im through
    conv.delay = delay;
    file.layers = {LayerRecord{.name = "late", .typeCode = 2, .inputs = {"input"}, .body = convLayerBody(conv, {})}};
    file.outputSource = "late";
    return file;
}

inline AudioFormat formatOf(int32_t channels, double rate) {
    AudioFormat format;
    format.setDefaultLayout(channels);
    format.sampleRate = rate;
    return format;
}

// Model files on disk for as long as the object lives.
class ModelPaths {
public:
    explicit ModelPaths(const std::vector<ModelFile>& files) {
        for (const ModelFile& file : files) {
            files_.push_back(std::make_unique<TempFile>("model.bin"));
            file.writeTo(files_.back()->path());
            paths_.push_back(files_.back()->path());
        }
    }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::vector<std::unique_ptr<TempFile>> files_;
    std::vector<std::string> paths_;
};

inline bool loads(const std::vector<ModelFile>& files) {
    ModelPaths paths(files);
    TarvoProcessor processor;
    return processor.loadModels(paths.paths());
}

// Loaded and prepared with one format of `channels` at `rate` for both sides; null when either refuses.
inline std::unique_ptr<TarvoProcessor> preparedProcessor(const std::vector<ModelFile>& files, int32_t channels,
                                                         double rate = kRate) {
    ModelPaths paths(files);
    auto processor = std::make_unique<TarvoProcessor>();
    const AudioFormat format = formatOf(channels, rate);
    if (!processor->loadModels(paths.paths()) || !processor->prepare(format, format)) return nullptr;
    return processor;
}

inline ComplexSignal32 randomSpectrum(int32_t channels, uint32_t seed, int32_t bins = kBins) {
    const std::vector<float> values = randomValues(static_cast<size_t>(2 * channels * bins), seed);
    ComplexSignal32 spectrum(channels, bins);
    for (int32_t c = 0; c < channels; ++c) {
        Bin* out = spectrum.getChannelPointer(c);
        for (int32_t j = 0; j < bins; ++j) {
            const size_t at = 2 * static_cast<size_t>(c * bins + j);
            out[j] = Bin(values[at], values[at + 1]);
        }
    }
    return spectrum;
}

inline Exact exact(const ComplexSignal32& signal, int32_t channel, int32_t bin) {
    const Bin value = signal.channel(channel)[bin];
    return {value.real(), value.imag()};
}

// Every bin of every channel of actual within tolerance (relative to 1 + |expected|) of expected(c, j).
template <typename Expected>
::testing::AssertionResult spectrumNear(const ComplexSignal32& actual, int32_t channels, Expected expected,
                                        double tolerance) {
    if (actual.numChannels != channels || actual.numSamples != kBins)
        return ::testing::AssertionFailure() << "shape " << actual.numChannels << " x " << actual.numSamples;
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t j = 0; j < kBins; ++j) {
            const Exact want = expected(c, j);
            const Exact got = exact(actual, c, j);
            if (!(std::abs(got - want) <= tolerance * (1.0 + std::abs(want))))
                return ::testing::AssertionFailure() << "channel " << c << " bin " << j << ": " << got << ", expected "
                                                     << want;
        }
    return ::testing::AssertionSuccess();
}

}  // namespace tarvo::test
