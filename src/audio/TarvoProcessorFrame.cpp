#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <stdexcept>

#include "audio/TarvoProcessor.h"
#include "core/VectorArithmetic.h"

namespace tarvo {

namespace {

using TaskResult = std::future<std::vector<ComplexSignal32>>;

// Holds one frame's pool tasks and waits for every one of them when it goes, also when queuing or a task
// failed, so that no worker still touches a model once an error reaches the caller.
struct FrameTasks {
    std::vector<TaskResult> results;

    FrameTasks() = default;
    FrameTasks(const FrameTasks&) = delete;
    FrameTasks& operator=(const FrameTasks&) = delete;
    ~FrameTasks() {
        for (TaskResult& result : results)
            if (result.valid()) result.wait();
    }
};

void scaleInPlace(ComplexSignal32& signal, Complex32 factor) {
    for (int32_t c = 0; c < signal.numChannels; ++c) {
        Complex32* values = signal.getChannelPointer(c);
        multiplyComplexConstant(values, factor, values, signal.numSamples);
    }
}

// A value that is not a number counts as not equal to 0, so as on.
bool isOn(float flag) { return !(flag == 0.0f); }

}  // namespace

std::vector<ComplexSignal32> TarvoProcessor::processFrame(const ComplexSignal32& spectrum) {
    // After a failed load the models, names and queues need not agree.
    if (!modelsReady) throw std::logic_error("TarvoProcessor: no models loaded");
    inputFrames.push_back(spectrum);
    const ComplexSignal32 adapted = adaptChannels(spectrum, modelInputFormat.numChannels());
    const bool fill = isOn(highBandFill.load());
    for (NeuralModel<float>& model : models) model.highBandFill = fill;
    if (threadPool)
        runModelsOnPool(adapted);
    else
        runModels(adapted);

    std::vector<ComplexSignal32> mixed;
    while (!inputFrames.empty() && everyBusHasFrame()) mixed.push_back(mixPass());
    return mixed;
}

void TarvoProcessor::runModels(const ComplexSignal32& adapted) {
    int32_t busIndex = 0;
    for (int32_t m = 0; m < numModels; ++m)
        queueModelOutputs(busIndex, models[static_cast<size_t>(m)].outputCount, modelTask(m, adapted));
}

void TarvoProcessor::runModelsOnPool(const ComplexSignal32& adapted) {
    FrameTasks tasks;
    tasks.results.reserve(static_cast<size_t>(numModels));
    for (int32_t m = 0; m < numModels; ++m)
        tasks.results.push_back(threadPool->enqueue([this, m, adapted] { return modelTask(m, adapted); }));

    // Results are taken in model order; after the first error the later ones are only waited for.
    std::exception_ptr firstError;
    int32_t busIndex = 0;
    for (int32_t m = 0; m < numModels; ++m) {
        try {
            const std::vector<ComplexSignal32> frames = tasks.results[static_cast<size_t>(m)].get();
            if (!firstError) queueModelOutputs(busIndex, models[static_cast<size_t>(m)].outputCount, frames);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
}

std::vector<ComplexSignal32> TarvoProcessor::modelTask(int32_t index, const ComplexSignal32& spectrum) {
    return models.at(static_cast<size_t>(index)).processFrame(spectrum);
}

ComplexSignal32 TarvoProcessor::adaptChannels(const ComplexSignal32& frame, int32_t numChannels) {
    const int32_t c = frame.numChannels;
    if (c == numChannels) return frame;
    ComplexSignal32 mono = frame;
    if (c >= 2) mono = ComplexSignal32::sumChannels(frame) * Complex32(1.0f / static_cast<float>(c), 0.0f);
    if (numChannels < 2) return mono;
    ComplexSignal32 spread(numChannels, mono.numSamples);
    for (int32_t channel = 0; channel < numChannels; ++channel)
        copyComplex(mono.channel(0), spread.getChannelPointer(channel), mono.numSamples);
    return spread;
}

void TarvoProcessor::queueModelOutputs(int32_t& busIndex, int32_t outputCount,
                                       const std::vector<ComplexSignal32>& frames) {
    const int32_t channels = modelOutputFormat.numChannels();
    if (!frames.empty() &&
        (busIndex < 0 || outputCount < 0 || int64_t{busIndex} + outputCount > static_cast<int64_t>(busQueues.size())))
        throw std::invalid_argument("TarvoProcessor: model outputs beyond the bus queues");
    for (const ComplexSignal32& frame : frames)
        if (!frame.data || frame.numChannels < int64_t{outputCount} * channels)
            throw std::invalid_argument("TarvoProcessor: model output frame has fewer channels than its busses");

    for (const ComplexSignal32& frame : frames)
        for (int32_t i = 0; i < outputCount; ++i) {
            ComplexSignal32 bus(channels, frame.numSamples);
            for (int32_t j = 0; j < channels; ++j)
                copyComplex(frame.channel(i * channels + j), bus.getChannelPointer(j), frame.numSamples);
            busQueues[static_cast<size_t>(busIndex + i)].push_back(std::move(bus));
        }
    busIndex += outputCount;
}

ComplexSignal32 TarvoProcessor::shapeMask(float shaping, const ComplexSignal32& mask) const {
    const Signal32 phases = mask.phase();
    Signal32 magnitudes = mask.magnitude();
    const float t = shaping * 0.0075f;
    const float g = static_cast<float>(std::pow(2.718281828459045, static_cast<double>(t)));
    const float e = g - 1.0f;
    // Never past the mask's own channels and bins, whatever the formats say.
    const int32_t channels = std::min(outputFormat.numChannels(), magnitudes.numChannels);
    const int32_t bins = std::min(fftSize / 2 + 1, magnitudes.numSamples);
    for (int32_t c = 0; c < channels; ++c) {
        float* m = magnitudes.getChannelPointer(c);
        for (int32_t j = 0; j < bins; ++j) {
            if (g < 1.0f)
                m[j] = std::pow(m[j] + 1e-12f, e) * m[j];
            else
                m[j] = std::pow(0.5f - std::cos(m[j] * 3.1415927f) * 0.5f + 1e-12f, e) * m[j];
        }
    }
    return ComplexSignal32::fromPolar(magnitudes, phases);
}

bool TarvoProcessor::everyBusHasFrame() const {
    for (const auto& queue : busQueues)
        if (queue.empty()) return false;
    return true;
}

// One output spectrum from the oldest input spectrum and the oldest spectrum of every bus.
ComplexSignal32 TarvoProcessor::mixPass() {
    const bool masks = models.front().outputMode == 0;
    const size_t n = busQueues.size();  // below kMaxBusses: loading caps the busses
    const int32_t outChannels = outputFormat.numChannels();
    ComplexSignal32 sum, mix;
    for (size_t k = 0; k < n; ++k) {
        ComplexSignal32 bus = adaptChannels(busQueues[k].front(), outChannels);
        if (masks) bus = shapeMask(shapings[k].load(), bus);
        ComplexSignal32 weighted = bus * Complex32(gains[k].load(), 0.0f);
        if (k == 0) {
            sum = bus;
            mix = std::move(weighted);
        } else {
            sum += bus;
            mix += weighted;
        }
        busQueues[k].pop_front();
    }

    // Matching the busses' channels keeps formats of different counts from reading past the input's.
    const ComplexSignal32 input = adaptChannels(inputFrames.front(), outChannels);
    ComplexSignal32 residual;
    if (masks) {
        ComplexSignal32 ones(sum.numChannels, sum.numSamples);
        ones.fill(Complex32(1.0f, 0.0f));
        residual = shapeMask(shapings[n].load(), ones - sum);
    } else {
        residual = input - sum;
    }
    scaleInPlace(residual, Complex32(gains[n].load(), 0.0f));
    mix += residual;
    if (masks) mix *= input;
    inputFrames.pop_front();
    return mix;
}

}  // namespace tarvo
