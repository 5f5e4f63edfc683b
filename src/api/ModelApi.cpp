/*
 * C entry points of the model family. Each one casts the opaque handle to a ModelState and
 * forwards to it. Create and add-tensor hold a LibraryModeScope for the whole call, so the host
 * thread's floating-point mode is set aside and given back on every way out. The shape, element
 * and info calls only read the result tensor or the header values that the last load and push left
 * in the ModelState.
 */
#include <cstring>
#include <memory>

#include "TarvoEngine.h"
#include "api/ModelState.h"
#include "core/VectorArithmetic.h"
#include "platform/FloatingPointMode.h"

namespace {

ModelState* state(void* handle) { return static_cast<ModelState*>(handle); }

}  // namespace

extern "C" TARVO_API void* tarvoCreateModel(const char* modelFile) {
    const tarvo::platform::LibraryModeScope libraryMode;
    // The unique_ptr destroys the state if loading fails or raises; on success, release() hands
    // ownership to the host, who frees it through tarvoDeleteModel.
    auto handle = std::make_unique<ModelState>();
    if (!handle->load(modelFile)) return nullptr;
    return handle.release();
}

extern "C" TARVO_API void tarvoDeleteModel(void* model) { delete state(model); }

extern "C" TARVO_API void tarvoAddTensor(void* model, const float* data, int32_t numDims, const int32_t* shape) {
    const tarvo::platform::LibraryModeScope libraryMode;
    state(model)->addTensor(data, numDims, shape);
}

extern "C" TARVO_API bool tarvoGetResultTensorShape(void* model, int32_t numDims, int32_t* shape) {
    const std::vector<int32_t>& dimensions = state(model)->result.shape;
    // A negative numDims or a count that differs from the result's rank writes nothing; a [4, 1,
    // 32] result with numDims 3 writes 4, 1, 32.
    if (numDims < 0 || static_cast<size_t>(numDims) != dimensions.size()) return false;
    for (size_t i = 0; i < dimensions.size(); ++i) shape[i] = dimensions[i];
    return true;
}

extern "C" TARVO_API bool tarvoGetTensor(void* model, float* data) {
    const tarvo::Tensor& result = state(model)->result;
    const int32_t count = result.numElements();
    // An empty result reports false before copyFloats is reached, so data is untouched.
    if (count == 0) return false;
    tarvo::copyFloats(result.values(), data, count);
    return true;
}

extern "C" TARVO_API void tarvoResetModelState(void* model) { state(model)->model.reset(); }

// Declared outside extern "C" in the header, so this overload of the processor's info call has C++
// linkage.
TARVO_API void tarvoGetProcessorInfo(void* model, TarvoModelInfo* info) {
    std::memset(info, 0, sizeof *info);
    const tarvo::NeuralModel<float>& loaded = state(model)->model;
    info->sampleRate = loaded.sampleRate;
    info->numChannels = loaded.numInputChannels;
    info->fftSize = loaded.fftSize;
    info->frameSize = loaded.frameSize;
    info->hopSize = loaded.hopSize;
    info->latencyFrames = loaded.latencyFrames;
}
