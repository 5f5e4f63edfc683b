/*
 * Implements the handle behind the processor family. initialise checks the arguments, loads every
 * model, and prepares the processor with one format for input and output. It then records the
 * channel counts and reserves the output queue. The add calls describe the host's buffers with the
 * stored input channel count and let the processor append finished hops to outputQueue. The get
 * calls pop exact sample counts back out with the output channel count. reset empties that queue
 * and returns the processor to its post-creation state.
 */
#include "api/ProcessorState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/AudioFormat.h"

namespace {

// Hosts see the identifiers through the public header, the processor through its own declaration.
constexpr bool sameId(ParameterId host, tarvo::ParameterId internal) {
    // The two enums are distinct types, so they are compared through their int32_t values.
    return static_cast<int32_t>(host) == static_cast<int32_t>(internal);
}
static_assert(sameId(ParameterId::ResidualLevel, tarvo::ParameterId::ResidualLevel));
static_assert(sameId(ParameterId::MaskShaping, tarvo::ParameterId::MaskShaping));
static_assert(sameId(ParameterId::HighBandFillDisabled, tarvo::ParameterId::HighBandFillDisabled));
static_assert(sameId(ParameterId::BusGain, tarvo::ParameterId::BusGain));
static_assert(sameId(ParameterId::BusShaping, tarvo::ParameterId::BusShaping));
// A double plus four int32_t fields is 8 + 16 = 24 bytes with no padding, the layout a C host
// compiles against.
static_assert(sizeof(TarvoProcessorInfo) == 24);

bool usableArguments(int32_t numModelFiles, const char** paths, int32_t numChannels, double sampleRate) {
    // paths is checked for NULL before std::all_of dereferences it.
    if (numModelFiles < 1 || paths == nullptr || numChannels < 1) return false;
    // A rate that is not finite and positive would leave the processor without windows.
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) return false;
    // Only the first numModelFiles entries are inspected; any one NULL refuses the whole set.
    return std::all_of(paths, paths + numModelFiles, [](const char* path) { return path != nullptr; });
}

}  // namespace

bool ProcessorState::initialise(int32_t numModelFiles, const char** paths, int32_t numChannels,
                                double sampleRate) {
    if (!usableArguments(numModelFiles, paths, numChannels, sampleRate)) return false;
    std::vector<std::string> pathList;
    pathList.reserve(static_cast<size_t>(numModelFiles));
    // Each C path is copied into a std::string through copyPathString before loadModels sees it.
    for (int32_t i = 0; i < numModelFiles; ++i) pathList.push_back(tarvo::copyPathString(paths[i]));
    if (!processor.loadModels(pathList)) return false;

    tarvo::AudioFormat format;
    format.setDefaultLayout(numChannels);
    format.sampleRate = sampleRate;
    // The same format is passed for input and output, so both channel counts below equal
    // numChannels.
    if (!processor.prepare(format, format)) return false;
    // The counts are stored only once prepare has succeeded.
    numInputChannels = numChannels;
    numOutputChannels = numChannels;
    outputQueue.reserve(static_cast<size_t>(processor.preparedOutputChunks()));
    return true;
}

// The engine appends every hop to the queue as it finishes, so after a failed call the hops finished before
// the failing frame are there to read, whatever blocks the host cut.
void ProcessorState::process(const tarvo::HostInput& input, int32_t numSamples) {
    processor.processInto(input, numSamples, outputQueue);
}

void ProcessorState::addAudio(const float* const* channels, int32_t numSamples) {
    // Zero or negative counts never reach the processor, matching the header's "does nothing".
    if (numSamples <= 0) return;
    // Planar input sets channels and leaves frames unset; the interleaved variant below does the
    // reverse.
    process({.channels = channels, .numChannels = numInputChannels}, numSamples);
}

void ProcessorState::addAudioInterleaved(const float* samples, int32_t numFrames) {
    if (numFrames <= 0) return;
    process({.frames = samples, .numChannels = numInputChannels}, numFrames);
}

bool ProcessorState::take(const tarvo::HostOutput& output, int32_t numSamples) {
    if (numSamples <= 0) return true;
    // The count is widened to int64_t to compare with the queue's count. With 256 pending, a
    // request for 300 returns false and leaves all 256 queued.
    if (int64_t{numSamples} > outputQueue.numQueuedSamples()) return false;
    outputQueue.popInto(output, numSamples);
    return true;
}

bool ProcessorState::getAudio(float** channels, int32_t numSamples) {
    return take({.channels = channels, .numChannels = numOutputChannels}, numSamples);
}

bool ProcessorState::getAudioInterleaved(float* samples, int32_t numSamples) {
    return take({.frames = samples, .numChannels = numOutputChannels}, numSamples);
}

void ProcessorState::getProcessorInfo(TarvoProcessorInfo* info) {
    std::memset(info, 0, sizeof *info);
    const std::vector<tarvo::NeuralModel<float>> models = processor.getModels();
    // With no models, info stays all zeros from the memset.
    if (models.empty()) return;
    const tarvo::NeuralModel<float>& first = models.front();
    info->sampleRate = first.sampleRate;
    info->numChannels = first.numInputChannels;
    info->latency = processor.getLatency(1);
    info->frameSize = first.frameSize;
    info->hopSize = first.hopSize;
}

void ProcessorState::getOutputBusName(int32_t busIndex, char* buffer, int32_t bufferSize) const {
    // The name is fetched before bufferSize is checked; an index outside the busses yields an
    // empty name, so only zeros are written.
    const std::string name = processor.getOutputBusName(busIndex);
    if (bufferSize <= 0) return;
    std::memset(buffer, 0, static_cast<size_t>(bufferSize));
    // With the name "vocals" and bufferSize 4, buffer gets "voca" with no terminator; with
    // bufferSize 10 it gets 6 characters and 4 zeros.
    std::memcpy(buffer, name.data(), std::min(name.size(), static_cast<size_t>(bufferSize)));
}

void ProcessorState::reset() {
    // Clearing the queue first means no hop produced before the reset can be read after it.
    outputQueue.clear();
    processor.reset();
}

// It forwards to the free function, since a range depends only on the identifier.
void ProcessorState::getParameterRange(int32_t parameterId, float* minValue, float* maxValue) {
    tarvo::getParameterRange(parameterId, minValue, maxValue);
}
