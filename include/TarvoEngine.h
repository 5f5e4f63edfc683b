/* TarvoEngine: neural-network audio processing behind a C interface. */
#ifndef TARVO_ENGINE_H
#define TARVO_ENGINE_H

#include <stdbool.h>
#include <stdint.h>

/* On Windows the library's own build defines TARVO_BUILDING_LIBRARY and exports; hosts import. */
#if defined(_WIN32) && defined(TARVO_BUILDING_LIBRARY)
#define TARVO_API __declspec(dllexport)
#elif defined(_WIN32)
#define TARVO_API __declspec(dllimport)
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

/* What tarvoGetProcessorInfo reports of a processor: the first model's rate, input channels, frame size
   and hop, in the model's own samples, and the latency in samples at the rate given at creation. */
typedef struct TarvoProcessorInfo {
    double sampleRate;
    int32_t numChannels;
    int32_t latency;
    int32_t frameSize;
    int32_t hopSize;
} TarvoProcessorInfo;

/* Parameter identifiers of tarvoGetParameterRange, tarvoGetParameterValue and tarvoSetParameterValue.
   Bus k (0 to 15; bus 0 the first model output, the residual last) adds k to BusGain or BusShaping.
   ResidualLevel (decibels, -96 to 0) sets bus 0's gain to 1 and bus 1's to the level; MaskShaping is bus
   0's shaping; BusGain is linear (0 to 100); BusShaping runs from -100 (softer mask) to 100 (harder). */
#ifdef __cplusplus
enum class ParameterId : int32_t {
    ResidualLevel = 1,
    MaskShaping = 2,
    HighBandFillDisabled = 3,
    BusGain = 256,
    BusShaping = 512
};
#else
enum ParameterId {
    ParameterId_ResidualLevel = 1,
    ParameterId_MaskShaping = 2,
    ParameterId_HighBandFillDisabled = 3,
    ParameterId_BusGain = 256,
    ParameterId_BusShaping = 512
};
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the name of the vector-arithmetic backend into buffer: bufferSize bytes are zeroed first and at
   most bufferSize characters are written, so a short buffer gets no terminator. */
TARVO_API void tarvoGetVectorArithmeticWrapperName(char* buffer, int32_t bufferSize);

/* Errors: no function checks its handle (only the delete calls accept NULL) and none catches exceptions.
   Each function below says what it may raise; a host written in C++ puts its try block there. Every
   function may raise std::bad_alloc when memory runs out. After an exception the handle holds whatever
   processing completed; it may be reset or deleted. */

/* Processor family: audio in, short-time Fourier analysis, the models, busses, resynthesised audio out.
   A processor holds one model; a stem separator holds several models that agree on frame size, hop,
   channel counts and rate, each run on its own worker thread. The busses are every model output in model
   order, then the residual (the input less the other busses); tarvoGetNumOfOutputBusses counts them,
   tarvoGetOutputBusName names them. The audio read back is the sum of the busses weighted by their
   gains; to take bus k alone as a stem, set its gain to 1 and every other bus's gain to 0. With every gain
   1 the output spectrum is the input spectrum, and the audio read back is the input (delayed by the
   latency) when the processor's frame is exactly two hops, or at least three hops with an FFT size equal
   to the frame size; a frame of three hops or more with a longer FFT gives FFT size / frame size times the
   input, and a frame between two and three hops sums two of the three frames that overlap each hop.

   Floating-point mode: loading the library turns on flush-to-zero and denormals-are-zero (and masks the
   underflow exception) on the loading thread and leaves them on. The calls that compute (the add calls,
   tarvoAddTensor, the create calls and the parameter value calls) round to nearest with denormals flushed
   and every floating-point exception masked, whatever the calling thread's mode, so no trap the host has
   turned on fires inside them, and give that thread its own mode back (exception masks and flags, rounding,
   flush bits) on every way out, also when they raise. */

/* Creates a processor from one model file for numChannels channels at sampleRate; NULL when the file does
   not load or the arguments are unusable (numChannels below 1, a rate that is not finite and positive,
   a model with no output or more than 15, a model whose results come at another frame rate than its
   input, or models whose waiting spectra would pass the memory bound at this rate). Computes rounding to nearest whatever the calling thread's
   floating-point mode, which it gives back on every way out. May raise std::bad_alloc, and
   std::system_error when a worker thread cannot start. */
TARVO_API void* tarvoCreateProcessor(const char* modelFile, int32_t numChannels, double sampleRate);
/* As tarvoCreateProcessor with numModelFiles models; NULL also when numModelFiles is below 1, modelFiles
   or one of its paths is NULL, the models disagree or give more than 16 busses in all. */
TARVO_API void* tarvoCreateStemSeparator(int32_t numModelFiles, const char** modelFiles, int32_t numChannels,
                                         double sampleRate);
/* Stops the worker threads and frees the handle; NULL is ignored. Raises nothing. */
TARVO_API void tarvoDeleteProcessor(void* processor);
/* Processes numSamples samples of each of the numChannels channels (channels[c] for channel c) and queues
   the output, which arrives in whole hops. A count of 0 or less does nothing. May raise
   std::runtime_error (a failed vector operation or model, also from a worker thread) and
   std::invalid_argument (a model that refuses its input); the output queue then holds every hop finished
   before the frame that failed, whatever the block sizes. */
TARVO_API void tarvoAddAudio(void* processor, const float* const* channels, int32_t numSamples);
/* As tarvoAddAudio with numFrames frames of interleaved samples: L0 R0 L1 R1 ... for two channels. */
TARVO_API void tarvoAddAudioInterleaved(void* processor, const float* samples, int32_t numFrames);
/* Takes numSamples samples of every channel from the output queue into channels[c]; false, consuming
   nothing, when fewer are pending. A count of 0 or less returns true and writes nothing. */
TARVO_API bool tarvoGetAudio(void* processor, float** channels, int32_t numSamples);
/* As tarvoGetAudio, writing interleaved frames. */
TARVO_API bool tarvoGetAudioInterleaved(void* processor, float* samples, int32_t numSamples);
/* Samples per channel waiting in the output queue. Raises nothing. */
TARVO_API int32_t tarvoGetNumOfPendingSamples(void* processor);
/* The number of busses, the residual included. Raises nothing. */
TARVO_API int32_t tarvoGetNumOfOutputBusses(void* processor);
/* Copies bus busIndex's name into buffer: bufferSize bytes are zeroed first and at most bufferSize
   characters written, so a name of bufferSize characters or more has no terminator. An index outside the
   busses gives the empty name; a bufferSize of 0 or less writes nothing. */
TARVO_API void tarvoGetOutputBusName(void* processor, int32_t busIndex, char* buffer, int32_t bufferSize);
/* Writes the range of a parameter to minValue and maxValue, or nothing for an identifier without a range
   (HighBandFillDisabled and unknown ones). Does not read the handle. Raises nothing. */
TARVO_API void tarvoGetParameterRange(void* processor, int32_t parameterId, float* minValue, float* maxValue);
/* The value of a parameter; 0 for unknown identifiers. May be called from another thread while audio
   is added or read. Raises nothing. */
TARVO_API float tarvoGetParameterValue(void* processor, int32_t parameterId);
/* Sets a parameter, limited to its range (a gain has no upper limit); unknown identifiers and values that
   are not a number are ignored.
   Takes effect from the next output frame; may be called from another thread while audio is added or
   read. Raises nothing. */
TARVO_API void tarvoSetParameterValue(void* processor, int32_t parameterId, float value);
/* Fills info (zeroed first) from a processor handle. Must not overlap adding audio. */
TARVO_API void tarvoGetProcessorInfo(void* processor, TarvoProcessorInfo* info);
/* Clears the output queue and returns the processor to its state right after creation; parameters are
   kept. */
TARVO_API void tarvoResetProcessorState(void* processor);

/* Model family: one network run directly on tensors of 32-bit floats, row-major, [frames, rows, columns].
   Layers keep their state between calls, so successive tensors form one stream. */

/* Loads a model file; NULL when it cannot be opened or is not a valid model. */
TARVO_API void* tarvoCreateModel(const char* modelFile);
/* Frees the handle; NULL is ignored. */
TARVO_API void tarvoDeleteModel(void* model);
/* Pushes a tensor of numDims dimensions (three positive ones) through the model and keeps what reaches
   its output as the result; frames held back by the model come out in later calls.
   Raises std::invalid_argument, pushing nothing and leaving the model as it was, for a shape the model's
   layers refuse or whose frames would each cost past the bounds loading holds a model's frames to. Raises std::runtime_error once a transposed convolution whose frames come faster than the model's
   results take them (an upsampler alone) holds 4,096 frames, or its share of the memory bound if that is
   less; tarvoResetModelState empties it. */
TARVO_API void tarvoAddTensor(void* model, const float* data, int32_t numDims, const int32_t* shape);
/* Writes the result's dimensions when it has exactly numDims of them. */
TARVO_API bool tarvoGetResultTensorShape(void* model, int32_t numDims, int32_t* shape);
/* Copies the result's elements; false, writing nothing, when the result is empty. */
TARVO_API bool tarvoGetTensor(void* model, float* data);
/* Returns every layer to its initial state; the last result stays readable. */
TARVO_API void tarvoResetModelState(void* model);

#ifdef __cplusplus
}

/* Fills info (zeroed first) from a model handle (the C++ overload of the processor's call). */
TARVO_API void tarvoGetProcessorInfo(void* model, TarvoModelInfo* info);
#endif

#endif /* TARVO_ENGINE_H */
