#pragma once

#include <complex>
#include <cstdint>

#include "platform/Status.h"

// Element-wise primitives on float and complex-float arrays. Each returns a Status: a null operand or a
// count below 1 is an error and nothing is written; warnings (division by zero, log of zero or of a
// negative value) leave the IEEE result in place. A destination may be one of the sources.
namespace tarvo::platform {

using Complex = std::complex<float>;

Status copyBytes(const void* src, void* dst, int32_t numBytes);
Status zero(float* dst, int32_t n);
Status set(float value, float* dst, int32_t n);
Status set(Complex value, Complex* dst, int32_t n);

Status add(const float* src1, const float* src2, float* dst, int32_t n);        // src1 + src2
Status subtract(const float* src1, const float* src2, float* dst, int32_t n);   // src2 - src1
Status multiply(const float* src1, const float* src2, float* dst, int32_t n);   // src1 * src2
Status divide(const float* src1, const float* src2, float* dst, int32_t n);     // src2 / src1
Status addConstant(const float* src, float value, float* dst, int32_t n);
Status subtractConstant(const float* src, float value, float* dst, int32_t n);
Status multiplyConstant(const float* src, float value, float* dst, int32_t n);
Status addProduct(const float* src1, const float* src2, float* srcDst, int32_t n);   // srcDst += src1 * src2
Status addProductConstant(const float* src, float value, float* srcDst, int32_t n);  // srcDst += src * value
Status exp(const float* src, float* dst, int32_t n);
Status log(const float* src, float* dst, int32_t n);
// Values below level become replacement / values above level become replacement.
Status thresholdLess(const float* src, float* dst, float level, float replacement, int32_t n);
Status thresholdGreater(const float* src, float* dst, float level, float replacement, int32_t n);
Status thresholdLessGreater(const float* src, float* dst, float lo, float loValue, float hi, float hiValue,
                            int32_t n);
Status normL2(const float* src, int32_t n, float* result);
Status dotProduct(const float* src1, const float* src2, int32_t n, float* result);

Status add(const Complex* src1, const Complex* src2, Complex* dst, int32_t n);       // src1 + src2
Status subtract(const Complex* src1, const Complex* src2, Complex* dst, int32_t n);  // src2 - src1
Status multiply(const Complex* src1, const Complex* src2, Complex* dst, int32_t n);
Status multiplyConstant(const Complex* src, Complex value, Complex* dst, int32_t n);
Status magnitude(const Complex* src, float* dst, int32_t n);
Status phase(const Complex* src, float* dst, int32_t n);
Status polarToComplex(const float* magnitude, const float* phase, Complex* dst, int32_t n);

}  // namespace tarvo::platform
