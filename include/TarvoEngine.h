/* TarvoEngine: neural-network audio processing behind a C interface. */
#ifndef TARVO_ENGINE_H
#define TARVO_ENGINE_H

#include <stdint.h>

#if defined(_WIN32)
#define TARVO_API __declspec(dllexport)
#else
#define TARVO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the name of the vector-arithmetic backend into buffer: bufferSize bytes are zeroed first and at
   most bufferSize characters are written, so a short buffer gets no terminator. */
TARVO_API void tarvoGetVectorArithmeticWrapperName(char* buffer, int32_t bufferSize);

#ifdef __cplusplus
}
#endif

#endif /* TARVO_ENGINE_H */
