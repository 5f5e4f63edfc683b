#pragma once

#include <complex>
#include <cstdint>

// Guarded vector operations: a count of zero or less does nothing (reductions yield 0); a failing primitive
// throws std::runtime_error("IPP exception: " + status text); warnings pass and their results stand.
// Subtract and divide take the second operand minus, or over, the first.
namespace tarvo {

using Complex32 = std::complex<float>;

// Runs once when the library loads; also callable again, for instance by a test.
void initVectorArithmetic();

void copyFloats(const float* src, float* dst, int32_t n);
void copyComplex(const Complex32* src, Complex32* dst, int32_t n);
void zeroFloats(float* dst, int32_t n);
void fillFloats(float value, float* dst, int32_t n);
void fillComplex(Complex32 value, Complex32* dst, int32_t n);
void addFloats(const float* src1, const float* src2, float* dst, int32_t n);
void multiplyFloats(const float* src1, const float* src2, float* dst, int32_t n);
void subtractFloats(const float* src1, const float* src2, float* dst, int32_t n);  // dst = src2 - src1
void divideFloats(const float* src1, const float* src2, float* dst, int32_t n);    // dst = src2 / src1
void addConstant(const float* src, float value, float* dst, int32_t n);
void subtractConstant(const float* src, float value, float* dst, int32_t n);
void multiplyConstant(const float* src, float value, float* dst, int32_t n);
void addProduct(const float* src1, const float* src2, float* srcDst, int32_t n);
void addProductConstant(const float* src, float value, float* srcDst, int32_t n);
void expFloats(const float* src, float* dst, int32_t n);
void logFloats(const float* src, float* dst, int32_t n);
void maxZero(const float* src, float* dst, float level, int32_t n);  // dst = max(src, level)
void minZero(const float* src, float* dst, float level, int32_t n);  // dst = min(src, level)
void clampFloats(const float* src, float* dst, float lo, float hi, int32_t n);
float normL2(const float* src, int32_t n);
float dotProduct(const float* src1, const float* src2, int32_t n);
void addComplex(const Complex32* src1, const Complex32* src2, Complex32* dst, int32_t n);
void subtractComplex(const Complex32* src1, const Complex32* src2, Complex32* dst, int32_t n);  // src2 - src1
void multiplyComplex(const Complex32* src1, const Complex32* src2, Complex32* dst, int32_t n);
void multiplyComplexConstant(const Complex32* src, Complex32 value, Complex32* dst, int32_t n);
void magnitudeComplex(const Complex32* src, float* dst, int32_t n);
void phaseComplex(const Complex32* src, float* dst, int32_t n);
void polarToComplex(const float* magnitude, const float* phase, Complex32* dst, int32_t n);

}  // namespace tarvo
