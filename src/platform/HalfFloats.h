#pragma once

#include <cstdint>

// float16 words as model files store them, widened to floats. Exponent 31 is an ordinary exponent, so those
// words are 65536 × (1 + m/1024) with their sign, never an infinity or NaN; subnormal words become normal
// floats, exactly; the sign of zero is kept. No path depends on the thread's flush-to-zero or
// denormals-are-zero mode, since neither the words' values nor any step on the way is a denormal float.
namespace tarvo::platform {

// dst[i] = the value of src[i] for every i < n; nothing for n < 1. Runs the CPU path of the process
// (platform/CpuPath.h). The arrays must not overlap.
void halfsToFloats(const uint16_t* src, float* dst, int32_t n);

// The paths themselves, the same bits each. The AVX2 one needs F16C besides (cpuHasF16c()).
void halfsToFloatsPortable(const uint16_t* src, float* dst, int32_t n);
void halfsToFloatsAvx2(const uint16_t* src, float* dst, int32_t n);
void halfsToFloatsAvx512(const uint16_t* src, float* dst, int32_t n);

}  // namespace tarvo::platform
