/*
 * Element-wise float and complex primitives, each validated by checkOperands before anything is
 * written. Most hand a per-element lambda to forEach, which passes the loop to run, and run picks
 * the AVX2 or baseline wrapper from a cached processor check. normL2 and dotProduct accumulate
 * through sumInLanes in double, with a fixed summation order. log keeps its own loop to rank its
 * warnings, and divide reports its warning through a flag that its lambda sets.
 */
#include "platform/Vectors.h"

#include <cmath>
#include <cstring>

namespace tarvo::platform {

namespace {

// Nulls are checked before the count, so a null pointer with n = 0 reports kStatusNullPointer, not
// kStatusSizeError; the fold is true if any one pointer is null.
template <typename... Pointers>
Status checkOperands(int32_t n, const Pointers*... pointers) {
    if ((... || !pointers)) return kStatusNullPointer;
    if (n < 1) return kStatusSizeError;
    return kStatusOk;
}

// Every loop is built twice, for AVX2 and for the baseline, and picked per processor at run time. Neither
// build fuses multiply and add, so both give the same bits.
bool useAvx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // A function-local static, so the processor is queried once and later calls only read the
    // cached flag.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

template <typename Body>
void runBaseline(Body& body) {
    body();
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <typename Body>
[[gnu::target("avx2")]] void runAvx2(Body& body) {
    body();
}
#else
// Defined so that run builds on every target; useAvx2 returns false on these builds, so this copy
// is never chosen.
template <typename Body>
void runAvx2(Body& body) {
    body();
}
#endif

template <typename Body>
void run(Body body) {
    if (useAvx2()) runAvx2(body);
    else runBaseline(body);
}

// Runs op(i) for every element once the operands pass the checks.
template <typename Op, typename... Pointers>
Status forEach(int32_t n, Op op, const Pointers*... pointers) {
    const Status status = checkOperands(n, pointers...);
    if (status != kStatusOk) return status;
    // The loop runs only after the checks pass, so an error leaves every destination untouched.
    run([&] {
        for (int32_t i = 0; i < n; ++i) op(i);
    });
    return kStatusOk;
}

// Sum of f(i) over n elements in double, in four interleaved lanes combined in a fixed order:
// the same bits on every run, and vectorisable.
template <typename Term>
double sumInLanes(int32_t n, Term term) {
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    run([&] {
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (int lane = 0; lane < 4; ++lane) lanes[lane] += term(i + lane);
        // With n = 6, elements 0 to 3 go one per lane, the tail elements 4 and 5 both go into lane
        // 0, and the result is (l0 + l1) + (l2 + l3).
        for (; i < n; ++i) lanes[0] += term(i);
    });
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

}  // namespace

Status copyBytes(const void* src, void* dst, int32_t numBytes) {
    const Status status = checkOperands(numBytes, src, dst);
    // memmove, so overlapping ranges are allowed; a numBytes of 0 is a size error, not a no-op.
    if (status == kStatusOk) std::memmove(dst, src, static_cast<size_t>(numBytes));
    return status;
}

Status zero(float* dst, int32_t n) { return set(0.0f, dst, n); }

Status set(float value, float* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = value; }, dst);
}

Status set(Complex value, Complex* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = value; }, dst);
}

Status add(const float* src1, const float* src2, float* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = src1[i] + src2[i]; }, src1, src2, dst);
}

Status subtract(const float* src1, const float* src2, float* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = src2[i] - src1[i]; }, src1, src2, dst);
}

Status multiply(const float* src1, const float* src2, float* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = src1[i] * src2[i]; }, src1, src2, dst);
}

// The divisor is tested before the write: dst may be src1.
Status divide(const float* src1, const float* src2, float* dst, int32_t n) {
    bool zeroDivisor = false;
    const Status status = forEach(
        n,
        [&](int32_t i) {
            // Any zero divisor sets the flag, but the division still runs and leaves IEEE infinity
            // or NaN in that element.
            zeroDivisor = zeroDivisor || src1[i] == 0.0f;
            dst[i] = src2[i] / src1[i];
        },
        src1, src2, dst);
    // The warning is raised only when the checks passed, so it never masks an error status.
    return status == kStatusOk && zeroDivisor ? kStatusDivideByZero : status;
}

Status addConstant(const float* src, float value, float* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = src[i] + value; }, src, dst);
}

Status subtractConstant(const float* src, float value, float* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = src[i] - value; }, src, dst);
}

Status multiplyConstant(const float* src, float value, float* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = src[i] * value; }, src, dst);
}

Status addProduct(const float* src1, const float* src2, float* srcDst, int32_t n) {
    return forEach(n, [=](int32_t i) { srcDst[i] += src1[i] * src2[i]; }, src1, src2, srcDst);
}

Status addProductConstant(const float* src, float value, float* srcDst, int32_t n) {
    return forEach(n, [=](int32_t i) { srcDst[i] += src[i] * value; }, src, srcDst);
}

Status exp(const float* src, float* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = std::exp(src[i]); }, src, dst);
}

Status log(const float* src, float* dst, int32_t n) {
    const Status status = checkOperands(n, src, dst);
    if (status != kStatusOk) return status;
    Status warning = kStatusOk;
    // Unlike the other element-wise primitives, this loop does not go through run.
    for (int32_t i = 0; i < n; ++i) {
        const float x = src[i];
        // A negative value outranks zero: inputs {0, -1} and {-1, 0} both return
        // kStatusLogOfNegative, and zero is recorded only while no warning is set.
        if (x < 0.0f) warning = kStatusLogOfNegative;
        else if (x == 0.0f && warning == kStatusOk) warning = kStatusLogOfZero;
        dst[i] = std::log(x);
    }
    return warning;
}

Status thresholdLess(const float* src, float* dst, float level, float replacement, int32_t n) {
    // NaN fails every comparison, so it passes through unchanged.
    return forEach(n, [=](int32_t i) { dst[i] = src[i] < level ? replacement : src[i]; }, src, dst);
}

Status thresholdGreater(const float* src, float* dst, float level, float replacement, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = src[i] > level ? replacement : src[i]; }, src, dst);
}

Status thresholdLessGreater(const float* src, float* dst, float lo, float loValue, float hi, float hiValue,
                            int32_t n) {
    return forEach(
        n,
        [=](int32_t i) {
            const float x = src[i];
            // lo is tested first: with lo = 5 and hi = 1, x = 3 gives loValue.
            dst[i] = x < lo ? loValue : (x > hi ? hiValue : x);
        },
        src, dst);
}

Status normL2(const float* src, int32_t n, float* result) {
    const Status status = checkOperands(n, src, result);
    if (status != kStatusOk) return status;
    // Squares are formed in double, so float inputs cannot overflow here; for example, {3, 4}
    // gives a sum of 25 and a result of 5.
    const double sum = sumInLanes(n, [=](int32_t i) { return static_cast<double>(src[i]) * src[i]; });
    *result = static_cast<float>(std::sqrt(sum));
    return kStatusOk;
}

// Products are widened to double before summing, using the same lane scheme as normL2.
Status dotProduct(const float* src1, const float* src2, int32_t n, float* result) {
    const Status status = checkOperands(n, src1, src2, result);
    if (status != kStatusOk) return status;
    *result = static_cast<float>(sumInLanes(n, [=](int32_t i) { return static_cast<double>(src1[i]) * src2[i]; }));
    return kStatusOk;
}

Status add(const Complex* src1, const Complex* src2, Complex* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = src1[i] + src2[i]; }, src1, src2, dst);
}

Status subtract(const Complex* src1, const Complex* src2, Complex* dst, int32_t n) {
    return forEach(n, [=](int32_t i) { dst[i] = src2[i] - src1[i]; }, src1, src2, dst);
}

// The textbook product, without the special-casing of infinities that std::complex's operator* does.
Status multiply(const Complex* src1, const Complex* src2, Complex* dst, int32_t n) {
    return forEach(
        n,
        [=](int32_t i) {
            // All four components are read before dst is written, so dst may alias either source.
            const float ar = src1[i].real(), ai = src1[i].imag(), br = src2[i].real(), bi = src2[i].imag();
            dst[i] = Complex(ar * br - ai * bi, ar * bi + ai * br);
        },
        src1, src2, dst);
}

Status multiplyConstant(const Complex* src, Complex value, Complex* dst, int32_t n) {
    // The constant's parts are read once, outside the loop.
    const float br = value.real(), bi = value.imag();
    return forEach(
        n,
        [=](int32_t i) {
            const float ar = src[i].real(), ai = src[i].imag();
            dst[i] = Complex(ar * br - ai * bi, ar * bi + ai * br);
        },
        src, dst);
}

Status magnitude(const Complex* src, float* dst, int32_t n) {
    return forEach(
        n,
        [=](int32_t i) {
            const float re = src[i].real(), im = src[i].imag();
            // Squared in float with no scaling, so components whose squares exceed float range
            // give infinity.
            dst[i] = std::sqrt(re * re + im * im);
        },
        src, dst);
}

Status phase(const Complex* src, float* dst, int32_t n) {
    // The result is in radians within [-pi, pi], following atan2's quadrant rules.
    return forEach(n, [=](int32_t i) { dst[i] = std::atan2(src[i].imag(), src[i].real()); }, src, dst);
}

Status polarToComplex(const float* magnitude, const float* phase, Complex* dst, int32_t n) {
    return forEach(
        n,
        [=](int32_t i) { dst[i] = Complex(magnitude[i] * std::cos(phase[i]), magnitude[i] * std::sin(phase[i])); },
        magnitude, phase, dst);
}

}  // namespace tarvo::platform
