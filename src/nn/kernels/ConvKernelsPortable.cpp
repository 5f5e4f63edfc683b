// The convolution kernels in plain C++: one fused multiply-add per term, as the vector paths do.
#include "nn/kernels/ConvKernelsBody.h"
#include "nn/kernels/ConvKernelsIsa.h"
#include "nn/kernels/VectorLanesPortable.h"

namespace tarvo::kernels {

// Eight floats side by side, so the tiles match the vector paths' shapes.
using Lanes = PortableBlockLanes<8>;

const ConvKernelSet& portableConvKernels() {
    static const ConvKernelSet set{convFrameWith<Lanes, 1, 4>,
                                   depthwiseConvFrameWith<Lanes, 4>,
                                   transposedConvFrameWith<Lanes, 1, 4>,
                                   depthwiseTransposedConvFrameWith<Lanes, 4>,
                                   weightedFrameSumWith<Lanes>,
                                   centredBinFilterWith<Lanes>};
    return set;
}

}  // namespace tarvo::kernels
