/*
 * Converts n float16 values to floats with the kernel of the active path, falling back to the
 * portable one.
 */
#include "platform/HalfFloats.h"

#include "platform/CpuPath.h"

namespace tarvo::platform {

void halfsToFloats(const uint16_t* src, float* dst, int32_t n) {
    switch (activeCpuPath()) {
    case CpuPath::avx512: return halfsToFloatsAvx512(src, dst, n);
    case CpuPath::avx2Fma:
        // The AVX2 kernel also needs F16C; without it the break falls through to the portable
        // kernel.
        if (cpuHasF16c()) return halfsToFloatsAvx2(src, dst, n);
        break;
    case CpuPath::portable: break;
    }
    halfsToFloatsPortable(src, dst, n);
}

}  // namespace tarvo::platform
