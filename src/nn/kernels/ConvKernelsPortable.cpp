// The convolution kernels in plain C++: one fused multiply-add per term, as the vector paths do.
#include <cmath>

#include "nn/kernels/ConvKernelsIsa.h"
#include "platform/FusedMultiplyAdd.h"

namespace tarvo::kernels {
namespace {

struct Portable {
    static constexpr int kWidth = 8;
    struct V {
        float lane[kWidth];
    };
    static V zero() { return set1(0.0f); }
    static V set1(float x) {
        V r;
        for (float& l : r.lane) l = x;
        return r;
    }
    static V load(const float* p) { return loadPartial(p, kWidth); }
    static V loadPartial(const float* p, int n) {
        V r;
        for (int i = 0; i < kWidth; ++i) r.lane[i] = i < n ? p[i] : 0.0f;
        return r;
    }
    static void store(float* p, const V& v) { storePartial(p, v, kWidth); }
    static void storePartial(float* p, const V& v, int n) {
        for (int i = 0; i < n; ++i) p[i] = v.lane[i];
    }
    static V add(const V& a, const V& b) {
        V r;
        for (int i = 0; i < kWidth; ++i) r.lane[i] = a.lane[i] + b.lane[i];
        return r;
    }
    static V mul(const V& a, const V& b) {
        V r;
        for (int i = 0; i < kWidth; ++i) r.lane[i] = a.lane[i] * b.lane[i];
        return r;
    }
    static V fma(const V& a, const V& b, const V& c) {
        V r;
        for (int i = 0; i < kWidth; ++i) r.lane[i] = platform::fusedMultiplyAdd(a.lane[i], b.lane[i], c.lane[i]);
        return r;
    }
    static float fmaScalar(float a, float b, float c) { return platform::fusedMultiplyAdd(a, b, c); }
};

}  // namespace
}  // namespace tarvo::kernels

#include "nn/kernels/ConvKernelsBody.h"

namespace tarvo::kernels {

const ConvKernelSet& portableConvKernels() {
    static const ConvKernelSet set{convFrameWith<Portable, 1, 4>,
                                   depthwiseConvFrameWith<Portable, 4>,
                                   transposedConvFrameWith<Portable, 1, 4>,
                                   depthwiseTransposedConvFrameWith<Portable, 4>,
                                   weightedFrameSumWith<Portable>,
                                   centredBinFilterWith<Portable>};
    return set;
}

}  // namespace tarvo::kernels
