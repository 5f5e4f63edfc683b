#pragma once
// The entry points each instruction-set source of the convolution kernels defines; ConvKernels.cpp picks
// one set per call from the CPU path.

#include "nn/kernels/ConvKernels.h"

namespace tarvo::kernels {

struct ConvKernelSet {
    void (*convFrame)(const ConvFrame&);
    void (*depthwiseConvFrame)(const ConvFrame&);
    void (*transposedConvFrame)(const TransposedConvFrame&);
    void (*depthwiseTransposedConvFrame)(const TransposedConvFrame&);
    void (*weightedFrameSum)(const float* const*, const float*, int32_t, int32_t, float*);
    void (*centredBinFilter)(const float*, const float*, int32_t, int32_t, int32_t, float*);
};

const ConvKernelSet& portableConvKernels();
const ConvKernelSet& avx2ConvKernels();    // only on x86-64
const ConvKernelSet& avx512ConvKernels();  // only on x86-64

}  // namespace tarvo::kernels
