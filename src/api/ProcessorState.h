#pragma once

#include <cstdint>

#include "TarvoEngine.h"
#include "audio/TarvoProcessor.h"
#include "core/HostAudio.h"
#include "core/SignalQueue.h"

// The handle behind the processor family of the C interface: the processor and the audio it has
// returned that the host has not read yet (the processor returns whole hops, hosts read any count).
struct ProcessorState {
    bool initialise(int32_t numModelFiles, const char** paths, int32_t numChannels, double sampleRate);
    void addAudio(const float* const* channels, int32_t numSamples);
    void addAudioInterleaved(const float* samples, int32_t numFrames);
    bool getAudio(float** channels, int32_t numSamples);
    bool getAudioInterleaved(float* samples, int32_t numSamples);
    void getProcessorInfo(TarvoProcessorInfo* info);
    void getOutputBusName(int32_t busIndex, char* buffer, int32_t bufferSize) const;
    void reset();

    // Also exported under this decorated name for hosts that link it; `this` is never read.
    TARVO_API void getParameterRange(int32_t parameterId, float* minValue, float* maxValue);

    int32_t numInputChannels = 0;
    int32_t numOutputChannels = 0;
    tarvo::TarvoProcessor processor;
    tarvo::SignalQueue outputQueue;

private:
    void process(const tarvo::HostInput& input, int32_t numSamples);
    // Copies numSamples samples per channel off the queue into the host's memory; false, copying nothing,
    // when fewer are pending.
    bool take(const tarvo::HostOutput& output, int32_t numSamples);
};
