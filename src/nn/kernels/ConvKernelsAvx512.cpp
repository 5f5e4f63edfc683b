// The convolution kernels for AVX-512 (built with -mavx512f and friends).
#include "nn/kernels/ConvKernelsIsa.h"

#if defined(__x86_64__)
#include "nn/kernels/ConvKernelsBody.h"
#include "nn/kernels/VectorLanesAvx512.h"

namespace tarvo::kernels {

// 32 registers: tiles of 12 bins by two blocks (one vector each) of output channels.
const ConvKernelSet& avx512ConvKernels() {
    static const ConvKernelSet set{convFrameWith<Avx512Lanes, 2, 12>,
                                   depthwiseConvFrameWith<Avx512Lanes, 12>,
                                   transposedConvFrameWith<Avx512Lanes, 2, 12>,
                                   depthwiseTransposedConvFrameWith<Avx512Lanes, 12>,
                                   weightedFrameSumWith<Avx512Lanes>,
                                   centredBinFilterWith<Avx512Lanes>};
    return set;
}

}  // namespace tarvo::kernels
#endif
