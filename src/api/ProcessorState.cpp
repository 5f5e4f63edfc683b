#include "api/ProcessorState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/AudioFormat.h"
#include "core/VectorArithmetic.h"

namespace {

// Hosts see the identifiers through the public header, the processor through its own declaration.
constexpr bool sameId(ParameterId host, tarvo::ParameterId internal) {
    return static_cast<int32_t>(host) == static_cast<int32_t>(internal);
}
static_assert(sameId(ParameterId::ResidualLevel, tarvo::ParameterId::ResidualLevel));
static_assert(sameId(ParameterId::MaskShaping, tarvo::ParameterId::MaskShaping));
static_assert(sameId(ParameterId::HighBandFillDisabled, tarvo::ParameterId::HighBandFillDisabled));
static_assert(sameId(ParameterId::BusGain, tarvo::ParameterId::BusGain));
static_assert(sameId(ParameterId::BusShaping, tarvo::ParameterId::BusShaping));
static_assert(sizeof(TarvoProcessorInfo) == 24);

bool usableArguments(int32_t numModelFiles, const char** paths, int32_t numChannels, double sampleRate) {
    if (numModelFiles < 1 || paths == nullptr || numChannels < 1) return false;
    // A rate that is not finite and positive would leave the processor without windows.
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) return false;
    return std::all_of(paths, paths + numModelFiles, [](const char* path) { return path != nullptr; });
}

using ChannelPointers = decltype(tarvo::SignalData<float>::channelPointers);

// Fills the block's cache of channel start pointers, which the interleaved paths walk; sized once, so a
// fresh block takes one recycled allocation.
const ChannelPointers& channelPointers(tarvo::Signal32& signal) {
    signal.makeUnique();
    ChannelPointers& pointers = signal.data->channelPointers;
    if (pointers.empty()) {
        pointers.resize(static_cast<size_t>(signal.data->numChannels));
        for (int32_t c = 0; c < signal.data->numChannels; ++c)
            pointers[static_cast<size_t>(c)] = signal.data->samples + int64_t{c} * signal.data->stride;
    }
    return pointers;
}

}  // namespace

bool ProcessorState::initialise(int32_t numModelFiles, const char** paths, int32_t numChannels,
                                double sampleRate) {
    if (!usableArguments(numModelFiles, paths, numChannels, sampleRate)) return false;
    std::vector<std::string> pathList;
    pathList.reserve(static_cast<size_t>(numModelFiles));
    for (int32_t i = 0; i < numModelFiles; ++i) pathList.push_back(tarvo::copyPathString(paths[i]));
    if (!processor.loadModels(pathList)) return false;

    tarvo::AudioFormat format;
    format.setDefaultLayout(numChannels);
    format.sampleRate = sampleRate;
    if (!processor.prepare(format, format)) return false;
    numInputChannels = numChannels;
    numOutputChannels = numChannels;
    return true;
}

// A failed call still queues the hops the engine finished before the failing frame, so what the host can read
// then does not depend on how it cut its blocks.
void ProcessorState::process(const tarvo::Signal32& input) {
    try {
        outputQueue.push(processor.process(input));
    } catch (...) {
        outputQueue.push(processor.takeFinishedHops());
        throw;
    }
}

void ProcessorState::addAudio(const float* const* channels, int32_t numSamples) {
    if (numSamples <= 0) return;
    tarvo::Signal32 input(numInputChannels, numSamples);
    for (int32_t c = 0; c < numInputChannels; ++c)
        tarvo::copyFloats(channels[c], input.getChannelPointer(c), numSamples);
    process(input);
}

void ProcessorState::addAudioInterleaved(const float* samples, int32_t numFrames) {
    if (numFrames <= 0) return;
    tarvo::Signal32 input(numInputChannels, numFrames);
    const ChannelPointers& channels = channelPointers(input);
    for (int32_t i = 0; i < numFrames; ++i)
        for (int32_t c = 0; c < numInputChannels; ++c) channels[c][i] = *samples++;
    process(input);
}

tarvo::Signal32 ProcessorState::take(int32_t numSamples) {
    if (int64_t{numSamples} > outputQueue.numQueuedSamples()) return {};
    return outputQueue.pop(numSamples);
}

bool ProcessorState::getAudio(float** channels, int32_t numSamples) {
    if (numSamples <= 0) return true;
    const tarvo::Signal32 block = take(numSamples);
    if (block.isEmpty()) return false;
    for (int32_t c = 0; c < numOutputChannels; ++c) tarvo::copyFloats(block.channel(c), channels[c], numSamples);
    return true;
}

bool ProcessorState::getAudioInterleaved(float* samples, int32_t numSamples) {
    if (numSamples <= 0) return true;
    tarvo::Signal32 block = take(numSamples);
    if (block.isEmpty()) return false;
    const ChannelPointers& channels = channelPointers(block);
    if (static_cast<int32_t>(channels.size()) < numOutputChannels)
        throw std::invalid_argument("tarvoGetAudioInterleaved: the queued audio has fewer channels than the handle");
    for (int32_t i = 0; i < numSamples; ++i)
        for (int32_t c = 0; c < numOutputChannels; ++c) *samples++ = channels[c][i];
    return true;
}

void ProcessorState::getProcessorInfo(TarvoProcessorInfo* info) {
    std::memset(info, 0, sizeof *info);
    const std::vector<tarvo::NeuralModel<float>> models = processor.getModels();
    if (models.empty()) return;
    const tarvo::NeuralModel<float>& first = models.front();
    info->sampleRate = first.sampleRate;
    info->numChannels = first.numInputChannels;
    info->latency = processor.getLatency(1);
    info->frameSize = first.frameSize;
    info->hopSize = first.hopSize;
}

void ProcessorState::getOutputBusName(int32_t busIndex, char* buffer, int32_t bufferSize) const {
    const std::string name = processor.getOutputBusName(busIndex);
    if (bufferSize <= 0) return;
    std::memset(buffer, 0, static_cast<size_t>(bufferSize));
    std::memcpy(buffer, name.data(), std::min(name.size(), static_cast<size_t>(bufferSize)));
}

void ProcessorState::reset() {
    outputQueue.clear();
    processor.reset();
}

void ProcessorState::getParameterRange(int32_t parameterId, float* minValue, float* maxValue) {
    tarvo::getParameterRange(parameterId, minValue, maxValue);
}
