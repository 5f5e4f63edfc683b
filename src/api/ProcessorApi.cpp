/*
 * C entry points of the processor family, each casting the opaque handle to a ProcessorState.
 * tarvoCreateProcessor and tarvoCreateStemSeparator share one set-up path. The add calls, the
 * create calls and the parameter value calls run inside a LibraryModeScope. The read calls, the
 * pending and bus queries, info and reset use the host thread's mode as it is. Samples move host →
 * addAudio → output queue → getAudio, all on the same ProcessorState.
 */
#include <memory>

#include "TarvoEngine.h"
#include "api/ProcessorState.h"
#include "platform/FloatingPointMode.h"

namespace {

ProcessorState* state(void* handle) { return static_cast<ProcessorState*>(handle); }

// A failed set-up destroys the handle (queue, then processor, whose pool joins its workers) before NULL.
// Set-up computes in the library's mode, whatever the host thread's, which it gets back on every way out.
void* create(int32_t numModelFiles, const char** paths, int32_t numChannels, double sampleRate) {
    // The scope is built before the handle, so allocation and the whole of initialise compute in
    // the library's mode, and the host mode returns even when initialise raises.
    const tarvo::platform::LibraryModeScope libraryMode;
    auto handle = std::make_unique<ProcessorState>();
    // Returning here lets the unique_ptr destroy the half-built handle.
    if (!handle->initialise(numModelFiles, paths, numChannels, sampleRate)) return nullptr;
    return handle.release();
}

}  // namespace

extern "C" TARVO_API void* tarvoCreateProcessor(const char* modelFile, int32_t numChannels, double sampleRate) {
    // A one-element array sends a single path through the same checks as a stem separator, so a
    // NULL modelFile is refused by usableArguments.
    const char* paths[] = {modelFile};
    return create(1, paths, numChannels, sampleRate);
}

extern "C" TARVO_API void* tarvoCreateStemSeparator(int32_t numModelFiles, const char** modelFiles,
                                                    int32_t numChannels, double sampleRate) {
    return create(numModelFiles, modelFiles, numChannels, sampleRate);
}

extern "C" TARVO_API void tarvoDeleteProcessor(void* processor) { delete state(processor); }

extern "C" TARVO_API void tarvoAddAudio(void* processor, const float* const* channels, int32_t numSamples) {
    const tarvo::platform::LibraryModeScope libraryMode;
    state(processor)->addAudio(channels, numSamples);
}

extern "C" TARVO_API void tarvoAddAudioInterleaved(void* processor, const float* samples, int32_t numFrames) {
    const tarvo::platform::LibraryModeScope libraryMode;
    state(processor)->addAudioInterleaved(samples, numFrames);
}

extern "C" TARVO_API bool tarvoGetAudio(void* processor, float** channels, int32_t numSamples) {
    return state(processor)->getAudio(channels, numSamples);
}

extern "C" TARVO_API bool tarvoGetAudioInterleaved(void* processor, float* samples, int32_t numSamples) {
    return state(processor)->getAudioInterleaved(samples, numSamples);
}

extern "C" TARVO_API int32_t tarvoGetNumOfPendingSamples(void* processor) {
    // The queue's count is samples per channel, narrowed to the C interface's int32_t.
    return static_cast<int32_t>(state(processor)->outputQueue.numQueuedSamples());
}

extern "C" TARVO_API int32_t tarvoGetNumOfOutputBusses(void* processor) {
    return state(processor)->processor.getNumOfOutputBusses(true);
}

extern "C" TARVO_API void tarvoGetOutputBusName(void* processor, int32_t busIndex, char* buffer,
                                                 int32_t bufferSize) {
    state(processor)->getOutputBusName(busIndex, buffer, bufferSize);
}

// The range needs no handle: the same code serves the decorated member alias.
extern "C" TARVO_API void tarvoGetParameterRange(void*, int32_t parameterId, float* minValue, float* maxValue) {
    // Nothing is read from the handle and nothing is computed from processor state, so no mode
    // scope is taken.
    tarvo::getParameterRange(parameterId, minValue, maxValue);
}

// The decibel conversions round to nearest, so a level reads back the same in every host mode.
extern "C" TARVO_API float tarvoGetParameterValue(void* processor, int32_t parameterId) {
    const tarvo::platform::LibraryModeScope libraryMode;
    return tarvo::getParameterValue(state(processor)->processor, parameterId);
}

extern "C" TARVO_API void tarvoSetParameterValue(void* processor, int32_t parameterId, float value) {
    const tarvo::platform::LibraryModeScope libraryMode;
    // Limiting to the range and ignoring unknown identifiers or NaN are left to
    // tarvo::setParameterValue; the scope only fixes the floating-point mode it runs in.
    tarvo::setParameterValue(state(processor)->processor, parameterId, value);
}

extern "C" TARVO_API void tarvoGetProcessorInfo(void* processor, TarvoProcessorInfo* info) {
    // Runs without a mode scope; the header requires that it not overlap adding audio.
    state(processor)->getProcessorInfo(info);
}

// Parameters live in the processor and are not touched by its reset, per the header's promise.
extern "C" TARVO_API void tarvoResetProcessorState(void* processor) { state(processor)->reset(); }
