/*
 * Wraps the platform's vector primitives as calls that take a count. Each one skips the primitive
 * when the count is not positive and turns a negative status into std::runtime_error carrying the
 * platform's status text. A namespace-scope initialiser sets flush-to-zero on the thread that
 * loads the library.
 */
#include "core/VectorArithmetic.h"

#include <stdexcept>
#include <string>

#include "platform/FloatingPointMode.h"
#include "platform/Vectors.h"

namespace tarvo {

namespace pf = platform;

namespace {

void throwOnError(int32_t status) {
    // Only negative statuses throw; zero and positive ones pass.
    if (status < 0) throw std::runtime_error(std::string("IPP exception: ") + pf::statusText(status));
}

// Skips the primitive for n <= 0, whatever the pointers are.
template <typename Primitive>
void guarded(int32_t n, Primitive primitive) {
    // A negative n therefore never reaches the byte counts computed from it.
    if (n <= 0) return;
    throwOnError(primitive());
}

// The library's static initialiser: the floating-point mode of the thread that loads the library.
[[maybe_unused]] const bool vectorArithmeticReady = (initVectorArithmetic(), true);

}  // namespace

// Affects only the calling thread; other threads keep their own floating-point mode.
void initVectorArithmetic() { pf::enableFlushToZeroOnThisThread(); }

void copyFloats(const float* src, float* dst, int32_t n) {
    // Four bytes per float.
    guarded(n, [&] { return pf::copyBytes(src, dst, 4 * n); });
}

void copyComplex(const Complex32* src, Complex32* dst, int32_t n) {
    // Eight bytes per complex value, one float each for its real and imaginary parts.
    guarded(n, [&] { return pf::copyBytes(src, dst, 8 * n); });
}

void zeroFloats(float* dst, int32_t n) {
    guarded(n, [&] { return pf::zero(dst, n); });
}

void fillFloats(float value, float* dst, int32_t n) {
    guarded(n, [&] { return pf::set(value, dst, n); });
}

void fillComplex(Complex32 value, Complex32* dst, int32_t n) {
    guarded(n, [&] { return pf::set(value, dst, n); });
}

void addFloats(const float* src1, const float* src2, float* dst, int32_t n) {
    guarded(n, [&] { return pf::add(src1, src2, dst, n); });
}

void multiplyFloats(const float* src1, const float* src2, float* dst, int32_t n) {
    guarded(n, [&] { return pf::multiply(src1, src2, dst, n); });
}

void subtractFloats(const float* src1, const float* src2, float* dst, int32_t n) {
    guarded(n, [&] { return pf::subtract(src1, src2, dst, n); });
}

void divideFloats(const float* src1, const float* src2, float* dst, int32_t n) {
    guarded(n, [&] { return pf::divide(src1, src2, dst, n); });
}

void addConstant(const float* src, float value, float* dst, int32_t n) {
    guarded(n, [&] { return pf::addConstant(src, value, dst, n); });
}

void subtractConstant(const float* src, float value, float* dst, int32_t n) {
    guarded(n, [&] { return pf::subtractConstant(src, value, dst, n); });
}

void multiplyConstant(const float* src, float value, float* dst, int32_t n) {
    guarded(n, [&] { return pf::multiplyConstant(src, value, dst, n); });
}

// srcDst is both read and written: each element gains the product of the matching elements of src1
// and src2.
void addProduct(const float* src1, const float* src2, float* srcDst, int32_t n) {
    guarded(n, [&] { return pf::addProduct(src1, src2, srcDst, n); });
}

// Each element of srcDst gains value times the matching element of src.
void addProductConstant(const float* src, float value, float* srcDst, int32_t n) {
    guarded(n, [&] { return pf::addProductConstant(src, value, srcDst, n); });
}

void expFloats(const float* src, float* dst, int32_t n) {
    guarded(n, [&] { return pf::exp(src, dst, n); });
}

void logFloats(const float* src, float* dst, int32_t n) {
    guarded(n, [&] { return pf::log(src, dst, n); });
}

void maxZero(const float* src, float* dst, float level, int32_t n) {
    // level is passed both as the bound and as the value put in its place, so with level 0, {-1,
    // 2} gives {0, 2}.
    guarded(n, [&] { return pf::thresholdLess(src, dst, level, level, n); });
}

void minZero(const float* src, float* dst, float level, int32_t n) {
    // Values above level become level: with level 0, {-1, 2} gives {-1, 0}.
    guarded(n, [&] { return pf::thresholdGreater(src, dst, level, level, n); });
}

void clampFloats(const float* src, float* dst, float lo, float hi, int32_t n) {
    // Values below lo become lo and values above hi become hi: with -1 and 1, {-3, 0.5, 4} gives
    // {-1, 0.5, 1}.
    guarded(n, [&] { return pf::thresholdLessGreater(src, dst, lo, lo, hi, hi, n); });
}

float normL2(const float* src, int32_t n) {
    // Starts at zero, so an empty or negative count returns 0 without calling the primitive.
    float result = 0.0f;
    guarded(n, [&] { return pf::normL2(src, n, &result); });
    return result;
}

float dotProduct(const float* src1, const float* src2, int32_t n) {
    // Likewise 0 for an empty or negative count.
    float result = 0.0f;
    guarded(n, [&] { return pf::dotProduct(src1, src2, n, &result); });
    return result;
}

void addComplex(const Complex32* src1, const Complex32* src2, Complex32* dst, int32_t n) {
    guarded(n, [&] { return pf::add(src1, src2, dst, n); });
}

void subtractComplex(const Complex32* src1, const Complex32* src2, Complex32* dst, int32_t n) {
    guarded(n, [&] { return pf::subtract(src1, src2, dst, n); });
}

void multiplyComplex(const Complex32* src1, const Complex32* src2, Complex32* dst, int32_t n) {
    guarded(n, [&] { return pf::multiply(src1, src2, dst, n); });
}

void multiplyComplexConstant(const Complex32* src, Complex32 value, Complex32* dst, int32_t n) {
    guarded(n, [&] { return pf::multiplyConstant(src, value, dst, n); });
}

void magnitudeComplex(const Complex32* src, float* dst, int32_t n) {
    // Writes one real magnitude per complex input element.
    guarded(n, [&] { return pf::magnitude(src, dst, n); });
}

void phaseComplex(const Complex32* src, float* dst, int32_t n) {
    guarded(n, [&] { return pf::phase(src, dst, n); });
}

void polarToComplex(const float* magnitude, const float* phase, Complex32* dst, int32_t n) {
    // Builds each complex element from the matching magnitude and phase.
    guarded(n, [&] { return pf::polarToComplex(magnitude, phase, dst, n); });
}

}  // namespace tarvo
