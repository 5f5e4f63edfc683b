// The convolution kernels for AVX2 with FMA (built with -mavx2 -mfma).
#include "nn/kernels/ConvKernelsIsa.h"

#if defined(__x86_64__)
#include "nn/kernels/ConvKernelsBody.h"
#include "nn/kernels/VectorLanesAvx2.h"

namespace tarvo::kernels {

// 16 registers: tiles of 6 bins by one block (two vectors) of output channels; depthwise, 4 bins by one
// vector with their input rows.
const ConvKernelSet& avx2ConvKernels() {
    static const ConvKernelSet set{convFrameWith<Avx2Lanes, 1, 6>,
                                   depthwiseConvFrameWith<Avx2Lanes, 4>,
                                   transposedConvFrameWith<Avx2Lanes, 1, 6>,
                                   depthwiseTransposedConvFrameWith<Avx2Lanes, 4>,
                                   weightedFrameSumWith<Avx2Lanes>,
                                   centredBinFilterWith<Avx2Lanes>};
    return set;
}

}  // namespace tarvo::kernels
#endif
