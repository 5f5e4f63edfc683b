/* TarvoEngine: neural-network audio processing behind a C interface. */
#ifndef TARVO_ENGINE_H
#define TARVO_ENGINE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#define TARVO_API __declspec(dllexport)
#else
#define TARVO_API __attribute__((visibility("default")))
#endif

/* Header values of a loaded model, at the model's own rate. */
typedef struct TarvoModelInfo {
    double sampleRate;
    int32_t numChannels;
    int32_t fftSize;
    int32_t frameSize;
    int32_t hopSize;
    int32_t latencyFrames; /* model frames */
    int32_t reserved;      /* always 0 */
} TarvoModelInfo;

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the name of the vector-arithmetic backend into buffer: bufferSize bytes are zeroed first and at
   most bufferSize characters are written, so a short buffer gets no terminator. */
TARVO_API void tarvoGetVectorArithmeticWrapperName(char* buffer, int32_t bufferSize);

/* Model family: one network run directly on tensors of 32-bit floats, row-major, [frames, rows, columns].
   Layers keep their state between calls, so successive tensors form one stream. */

/* Loads a model file; NULL when it cannot be opened or is not a valid model. */
TARVO_API void* tarvoCreateModel(const char* modelFile);
/* Frees the handle; NULL is ignored. */
TARVO_API void tarvoDeleteModel(void* model);
/* Pushes a tensor of numDims dimensions (three positive ones) through the model and keeps what reaches
   its output as the result; frames held back by the model come out in later calls. */
TARVO_API void tarvoAddTensor(void* model, const float* data, int32_t numDims, const int32_t* shape);
/* Writes the result's dimensions when it has exactly numDims of them. */
TARVO_API bool tarvoGetResultTensorShape(void* model, int32_t numDims, int32_t* shape);
/* Copies the result's elements; false, writing nothing, when the result is empty. */
TARVO_API bool tarvoGetTensor(void* model, float* data);
/* Returns every layer to its initial state; the last result stays readable. */
TARVO_API void tarvoResetModelState(void* model);

#ifdef __cplusplus
}

/* Fills info (zeroed first) from a model handle. */
TARVO_API void tarvoGetProcessorInfo(void* model, TarvoModelInfo* info);
#endif

#endif /* TARVO_ENGINE_H */
