/*
 * Checks the free vector functions over float and Complex32 arrays in three ways: edge cases
 * shared by every operation, hand-worked examples of operand order and in-place use, and a
 * comparison of each operation against a double-precision reference on 37-element inputs.
 * everyOperation wraps each function behind one signature so the count and null-pointer tests can
 * loop over all of them. referenceCases pairs each call with an element formula evaluated on the
 * original operands. The last tests check that the test thread flushes denormals and that a thread
 * reset to the default floating-point mode keeps that mode while running the operations.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/VectorArithmetic.h"
#include "platform/FloatingPointMode.h"
#include "platform/Status.h"

namespace tarvo {
namespace {

// Every operation, with all float operands on f and all complex operands on c.
using AnyOperation = std::function<void(int32_t n, float* f, Complex32* c)>;

// Each lambda passes its count and the same f or c pointer for every operand, so the list needs
// only one float and one complex buffer. For n of 0 or -1 the normL2 and dotProduct entries also
// expect 0, the sum over no elements; with a positive count and null pointers they throw before
// that check is reached.
std::vector<std::pair<const char*, AnyOperation>> everyOperation() {
    return {
        {"copyFloats", [](int32_t n, float* f, Complex32*) { copyFloats(f, f, n); }},
        {"copyComplex", [](int32_t n, float*, Complex32* c) { copyComplex(c, c, n); }},
        {"zeroFloats", [](int32_t n, float* f, Complex32*) { zeroFloats(f, n); }},
        {"fillFloats", [](int32_t n, float* f, Complex32*) { fillFloats(1.0f, f, n); }},
        {"fillComplex", [](int32_t n, float*, Complex32* c) { fillComplex({1.0f, 1.0f}, c, n); }},
        {"addFloats", [](int32_t n, float* f, Complex32*) { addFloats(f, f, f, n); }},
        {"multiplyFloats", [](int32_t n, float* f, Complex32*) { multiplyFloats(f, f, f, n); }},
        {"subtractFloats", [](int32_t n, float* f, Complex32*) { subtractFloats(f, f, f, n); }},
        {"divideFloats", [](int32_t n, float* f, Complex32*) { divideFloats(f, f, f, n); }},
        {"addConstant", [](int32_t n, float* f, Complex32*) { addConstant(f, 1.0f, f, n); }},
        {"subtractConstant", [](int32_t n, float* f, Complex32*) { subtractConstant(f, 1.0f, f, n); }},
        {"multiplyConstant", [](int32_t n, float* f, Complex32*) { multiplyConstant(f, 2.0f, f, n); }},
        {"addProduct", [](int32_t n, float* f, Complex32*) { addProduct(f, f, f, n); }},
        {"addProductConstant", [](int32_t n, float* f, Complex32*) { addProductConstant(f, 2.0f, f, n); }},
        {"expFloats", [](int32_t n, float* f, Complex32*) { expFloats(f, f, n); }},
        {"logFloats", [](int32_t n, float* f, Complex32*) { logFloats(f, f, n); }},
        {"maxZero", [](int32_t n, float* f, Complex32*) { maxZero(f, f, 0.0f, n); }},
        {"minZero", [](int32_t n, float* f, Complex32*) { minZero(f, f, 0.0f, n); }},
        {"clampFloats", [](int32_t n, float* f, Complex32*) { clampFloats(f, f, 0.0f, 1.0f, n); }},
        {"normL2", [](int32_t n, float* f, Complex32*) { EXPECT_EQ(0.0f, normL2(f, n)); }},
        {"dotProduct", [](int32_t n, float* f, Complex32*) { EXPECT_EQ(0.0f, dotProduct(f, f, n)); }},
        {"addComplex", [](int32_t n, float*, Complex32* c) { addComplex(c, c, c, n); }},
        {"subtractComplex", [](int32_t n, float*, Complex32* c) { subtractComplex(c, c, c, n); }},
        {"multiplyComplex", [](int32_t n, float*, Complex32* c) { multiplyComplex(c, c, c, n); }},
        {"multiplyComplexConstant",
         [](int32_t n, float*, Complex32* c) { multiplyComplexConstant(c, {0.0f, 1.0f}, c, n); }},
        {"magnitudeComplex", [](int32_t n, float* f, Complex32* c) { magnitudeComplex(c, f, n); }},
        {"phaseComplex", [](int32_t n, float* f, Complex32* c) { phaseComplex(c, f, n); }},
        {"polarToComplex", [](int32_t n, float* f, Complex32* c) { polarToComplex(f, f, c, n); }},
    };
}

TEST(VectorArithmetic, NonPositiveCountDoesNothingWhateverThePointers) {
    // Both zero and a negative count must be a no-op, so a signed count below 1 is never taken as
    // a large length.
    for (int32_t n : {0, -1}) {
        for (const auto& [name, operation] : everyOperation()) {
            SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n));
            // Null pointers pass here only because the count is not positive; the null checks in
            // the next test rely on a positive count.
            EXPECT_NO_THROW(operation(n, nullptr, nullptr));

            // Nonzero sentinels: any write by a no-op call, even of zeros by zeroFloats, would
            // show up in the checks below.
            float floats[4] = {0.5f, -0.5f, 0.0f, 3.0f};
            Complex32 complexes[2] = {{1.0f, 2.0f}, {-3.0f, 4.0f}};
            EXPECT_NO_THROW(operation(n, floats, complexes));
            EXPECT_EQ(0.5f, floats[0]);
            EXPECT_EQ(-0.5f, floats[1]);
            EXPECT_EQ(0.0f, floats[2]);
            EXPECT_EQ(3.0f, floats[3]);
            EXPECT_EQ(Complex32(1.0f, 2.0f), complexes[0]);
            EXPECT_EQ(Complex32(-3.0f, 4.0f), complexes[1]);
        }
    }
}

// Passes only if the call throws std::runtime_error whose text is the prefix followed by the
// platform's text for the null-pointer status. A call that returns records a failure, and an
// exception of another type escapes to the test framework.
void expectNullPointerError(const std::function<void()>& call) {
    const std::string expected = std::string("IPP exception: ") + platform::statusText(platform::kStatusNullPointer);
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(expected, error.what());
    }
}

TEST(VectorArithmetic, NullOperandWithPositiveCountThrowsWithTheStatusText) {
    for (const auto& [name, operation] : everyOperation()) {
        SCOPED_TRACE(name);
        // Count 3 with every pointer null, so each operation must check its operands before
        // touching memory.
        expectNullPointerError([&] { operation(3, nullptr, nullptr); });
    }
    // One null among valid operands is enough.
    float a[3] = {1.0f, 2.0f, 3.0f};
    float out[3] = {};
    // Nulls sit in the second, first, destination and second slots of different functions, so the
    // check covers each position and not only the first pointer.
    expectNullPointerError([&] { addFloats(a, nullptr, out, 3); });
    expectNullPointerError([&] { divideFloats(nullptr, a, out, 3); });
    expectNullPointerError([&] { copyFloats(a, nullptr, 3); });
    expectNullPointerError([&] { dotProduct(a, nullptr, 3); });
}

TEST(VectorArithmetic, SubtractAndDivideTakeTheSecondOperandMinusOrOverTheFirst) {
    const float first[3] = {2.0f, 4.0f, -8.0f};
    const float second[3] = {1.0f, 10.0f, 2.0f};
    float out[3] = {};

    // The result is second minus first: 1 - 2 = -1, 10 - 4 = 6, 2 - (-8) = 10.
    subtractFloats(first, second, out, 3);
    EXPECT_EQ(-1.0f, out[0]);
    EXPECT_EQ(6.0f, out[1]);
    EXPECT_EQ(10.0f, out[2]);

    // Likewise second over first: 1 / 2 = 0.5, 10 / 4 = 2.5, 2 / -8 = -0.25.
    divideFloats(first, second, out, 3);
    EXPECT_EQ(0.5f, out[0]);
    EXPECT_EQ(2.5f, out[1]);
    EXPECT_EQ(-0.25f, out[2]);

    const Complex32 a[2] = {{1.0f, 1.0f}, {0.0f, -2.0f}};
    const Complex32 b[2] = {{3.0f, 5.0f}, {1.0f, 1.0f}};
    Complex32 complexOut[2];
    // Complex subtraction keeps the same order, b - a: (3 - 1, 5 - 1) = (2, 4) and (1 - 0, 1 -
    // (-2)) = (1, 3).
    subtractComplex(a, b, complexOut, 2);
    EXPECT_EQ(Complex32(2.0f, 4.0f), complexOut[0]);
    EXPECT_EQ(Complex32(1.0f, 3.0f), complexOut[1]);
}

// Callers accumulate into either operand; each element depends only on its own index.
TEST(VectorArithmetic, InPlaceIntoEitherOperand) {
    float accumulator[2] = {2.0f, 4.0f};
    const float other[2] = {1.0f, 10.0f};
    // The destination is the first operand: other / accumulator gives 1 / 2 = 0.5 and 10 / 4 =
    // 2.5, so the first operand must be read before it is overwritten at each index.
    divideFloats(accumulator, other, accumulator, 2);
    EXPECT_EQ(0.5f, accumulator[0]);
    EXPECT_EQ(2.5f, accumulator[1]);

    float self[2] = {3.0f, 9.0f};
    const float divisor[2] = {2.0f, 3.0f};
    // The destination is the second operand: self / divisor gives 3 / 2 = 1.5 and 9 / 3 = 3.
    divideFloats(divisor, self, self, 2);
    EXPECT_EQ(1.5f, self[0]);
    EXPECT_EQ(3.0f, self[1]);

    float minuend[2] = {5.0f, 1.0f};
    // other - minuend is written back into minuend: 1 - 5 = -4 and 10 - 1 = 9.
    subtractFloats(minuend, other, minuend, 2);
    EXPECT_EQ(-4.0f, minuend[0]);
    EXPECT_EQ(9.0f, minuend[1]);
}

TEST(VectorArithmetic, WarningsDoNotThrowAndKeepIeeeResults) {
    const float divisor[2] = {0.0f, 0.0f};
    const float dividend[2] = {1.0f, 0.0f};
    float quotient[2] = {};
    // Division by zero yields IEEE values and no exception: 1 / 0 is +infinity and 0 / 0 is NaN.
    EXPECT_NO_THROW(divideFloats(divisor, dividend, quotient, 2));
    EXPECT_EQ(std::numeric_limits<float>::infinity(), quotient[0]);
    EXPECT_TRUE(std::isnan(quotient[1]));

    const float arguments[2] = {0.0f, -1.0f};
    float logs[2] = {};
    // Logarithm at the edge of its domain: log 0 is -infinity and log -1 is NaN, again without
    // throwing.
    EXPECT_NO_THROW(logFloats(arguments, logs, 2));
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), logs[0]);
    EXPECT_TRUE(std::isnan(logs[1]));
}

TEST(VectorArithmetic, ThresholdExamples) {
    const float src[3] = {-0.5f, 0.25f, 3.0f};
    float out[3] = {};
    // Bounds 0 and 1: -0.5 rises to 0, 0.25 passes unchanged, 3 falls to 1.
    clampFloats(src, out, 0.0f, 1.0f, 3);
    EXPECT_EQ(0.0f, out[0]);
    EXPECT_EQ(0.25f, out[1]);
    EXPECT_EQ(1.0f, out[2]);

    const float signs[2] = {-2.0f, 2.0f};
    float positive[2] = {};
    float negative[2] = {};
    // With threshold 0, maxZero replaces negatives by 0 and minZero replaces positives by 0; -2
    // and 2 show both sides of each.
    maxZero(signs, positive, 0.0f, 2);
    minZero(signs, negative, 0.0f, 2);
    EXPECT_EQ(0.0f, positive[0]);
    EXPECT_EQ(2.0f, positive[1]);
    EXPECT_EQ(-2.0f, negative[0]);
    EXPECT_EQ(0.0f, negative[1]);
}

TEST(VectorArithmetic, CopiesMoveExactlyNElements) {
    const float src[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    float dst[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    // Count 3 of a four-element buffer: the -1 left in dst[3] shows no element past n is written.
    copyFloats(src, dst, 3);
    EXPECT_EQ(1.0f, dst[0]);
    EXPECT_EQ(2.0f, dst[1]);
    EXPECT_EQ(3.0f, dst[2]);
    EXPECT_EQ(-1.0f, dst[3]);

    const Complex32 complexSrc[3] = {{1.0f, 2.0f}, {3.0f, 4.0f}, {5.0f, 6.0f}};
    Complex32 complexDst[3] = {{-1.0f, -1.0f}, {-1.0f, -1.0f}, {-1.0f, -1.0f}};
    // The same for complex values, copying 2 of 3.
    copyComplex(complexSrc, complexDst, 2);
    EXPECT_EQ(complexSrc[0], complexDst[0]);
    EXPECT_EQ(complexSrc[1], complexDst[1]);
    EXPECT_EQ(Complex32(-1.0f, -1.0f), complexDst[2]);
}

// ---- every operation against a naive double-precision reference ----

constexpr int32_t kCount = 37;  // not a multiple of any vector width

// a stays positive, b takes both signs, accumulator is the running total for the add-product
// cases, and ca and cb are built from a and b.
struct Operands {
    std::vector<float> a, b, accumulator;
    std::vector<Complex32> ca, cb;
};

// Every step is a power of two or 11/64, so each operand is an exact float and the reference sees
// the same inputs as the tested call. Example: i = 36 gives a = 0.5 + 0.0625 * 36 = 2.75, b = -3 +
// 0.171875 * 1 = -2.828125 (since 36 % 35 = 1) and accumulator = 1 - 1.125 = -0.125.
Operands makeOperands() {
    Operands o;
    for (int32_t i = 0; i < kCount; ++i) {
        o.a.push_back(0.5f + 0.0625f * static_cast<float>(i));            // positive: divisor and log argument
        o.b.push_back(-3.0f + 0.171875f * static_cast<float>(i % 35));     // both signs
        o.accumulator.push_back(1.0f - 0.03125f * static_cast<float>(i));
        // ca takes b as its real part and a - 1.5 as its imaginary part, so both parts take both
        // signs across the 37 elements.
        o.ca.emplace_back(o.b[i], o.a[i] - 1.5f);
        o.cb.emplace_back(0.25f * o.a[i], -o.b[i]);
    }
    return o;
}

using Values = std::vector<double>;  // complex results flattened as re, im

// Float results widen to double unchanged, so both sides compare as Values.
Values flatten(const std::vector<float>& v) { return Values(v.begin(), v.end()); }
// Complex results interleave real and imaginary parts, so 37 elements give 74 entries.
Values flatten(const std::vector<Complex32>& v) {
    Values out;
    for (const Complex32& z : v) {
        out.push_back(z.real());
        out.push_back(z.imag());
    }
    return out;
}

// run takes Operands by value so an in-place call may overwrite its copy, while reference still
// reads the untouched originals passed to both.
struct Case {
    const char* name;
    std::function<Values(Operands)> run;  // takes its own copy of the operands
    std::function<Values(const Operands&)> reference;
};

// Reference of an element-wise float result.
std::function<Values(const Operands&)> eachFloat(std::function<double(const Operands&, int32_t)> element) {
    // Evaluates the element formula for indices 0 to kCount - 1 in order, matching flatten of a
    // float result.
    return [element](const Operands& o) {
        Values out;
        for (int32_t i = 0; i < kCount; ++i) out.push_back(element(o, i));
        return out;
    };
}

// Reference of an element-wise complex result, given as (re, im).
std::function<Values(const Operands&)> eachComplex(
    std::function<std::pair<double, double>(const Operands&, int32_t)> element) {
    // Pushes re then im per index, matching flatten of a complex result.
    return [element](const Operands& o) {
        Values out;
        for (int32_t i = 0; i < kCount; ++i) {
            const auto [re, im] = element(o, i);
            out.push_back(re);
            out.push_back(im);
        }
        return out;
    };
}

// Widen each part to double so reference products and sums carry no float rounding.
double re(const Complex32& z) { return z.real(); }
double im(const Complex32& z) { return z.imag(); }

std::vector<Case> referenceCases() {
    // Shared by fillComplex and multiplyComplexConstant; those lambdas capture it by copy with
    // [=], and the references spell out its parts as 0.75 and -1.25.
    const Complex32 constant(0.75f, -1.25f);
    return {
        {"copyFloats",
         [](Operands o) { std::vector<float> d(kCount); copyFloats(o.a.data(), d.data(), kCount); return flatten(d); },
         eachFloat([](const Operands& o, int32_t i) { return double{o.a[i]}; })},
        {"copyComplex",
         [](Operands o) {
             std::vector<Complex32> d(kCount);
             copyComplex(o.ca.data(), d.data(), kCount);
             return flatten(d);
         },
         eachComplex([](const Operands& o, int32_t i) { return std::pair{re(o.ca[i]), im(o.ca[i])}; })},
        {"zeroFloats", [](Operands o) { zeroFloats(o.a.data(), kCount); return flatten(o.a); },
         eachFloat([](const Operands&, int32_t) { return 0.0; })},
        {"fillFloats", [](Operands o) { fillFloats(-2.5f, o.a.data(), kCount); return flatten(o.a); },
         eachFloat([](const Operands&, int32_t) { return -2.5; })},
        {"fillComplex", [=](Operands o) { fillComplex(constant, o.ca.data(), kCount); return flatten(o.ca); },
         eachComplex([](const Operands&, int32_t) { return std::pair{0.75, -1.25}; })},
        {"addFloats",
         [](Operands o) { std::vector<float> d(kCount); addFloats(o.a.data(), o.b.data(), d.data(), kCount); return flatten(d); },
         eachFloat([](const Operands& o, int32_t i) { return double{o.a[i]} + o.b[i]; })},
        {"multiplyFloats",
         [](Operands o) {
             std::vector<float> d(kCount);
             multiplyFloats(o.a.data(), o.b.data(), d.data(), kCount);
             return flatten(d);
         },
         eachFloat([](const Operands& o, int32_t i) { return double{o.a[i]} * o.b[i]; })},
        {"subtractFloats",
         [](Operands o) {
             std::vector<float> d(kCount);
             // The reference is b - a, the second-minus-first order checked in the hand-worked
             // test.
             subtractFloats(o.a.data(), o.b.data(), d.data(), kCount);
             return flatten(d);
         },
         eachFloat([](const Operands& o, int32_t i) { return double{o.b[i]} - o.a[i]; })},
        {"divideFloats",
         [](Operands o) {
             std::vector<float> d(kCount);
             // The reference is b / a; a is never below 0.5, so no division by zero occurs.
             divideFloats(o.a.data(), o.b.data(), d.data(), kCount);
             return flatten(d);
         },
         eachFloat([](const Operands& o, int32_t i) { return double{o.b[i]} / o.a[i]; })},
        {"addConstant", [](Operands o) { addConstant(o.b.data(), 1.5f, o.b.data(), kCount); return flatten(o.b); },
         eachFloat([](const Operands& o, int32_t i) { return double{o.b[i]} + 1.5; })},
        {"subtractConstant",
         [](Operands o) { subtractConstant(o.b.data(), 1.5f, o.b.data(), kCount); return flatten(o.b); },
         eachFloat([](const Operands& o, int32_t i) { return double{o.b[i]} - 1.5; })},
        {"multiplyConstant",
         [](Operands o) { multiplyConstant(o.b.data(), -0.75f, o.b.data(), kCount); return flatten(o.b); },
         eachFloat([](const Operands& o, int32_t i) { return double{o.b[i]} * -0.75; })},
        {"addProduct",
         [](Operands o) { addProduct(o.a.data(), o.b.data(), o.accumulator.data(), kCount); return flatten(o.accumulator); },
         eachFloat([](const Operands& o, int32_t i) { return double{o.accumulator[i]} + double{o.a[i]} * o.b[i]; })},
        {"addProductConstant",
         [](Operands o) {
             // Accumulates b * 0.375 into accumulator in place; the reference adds to the original
             // accumulator value.
             addProductConstant(o.b.data(), 0.375f, o.accumulator.data(), kCount);
             return flatten(o.accumulator);
         },
         eachFloat([](const Operands& o, int32_t i) { return double{o.accumulator[i]} + double{o.b[i]} * 0.375; })},
        {"expFloats", [](Operands o) { expFloats(o.b.data(), o.b.data(), kCount); return flatten(o.b); },
         eachFloat([](const Operands& o, int32_t i) { return std::exp(double{o.b[i]}); })},
        {"logFloats", [](Operands o) { logFloats(o.a.data(), o.a.data(), kCount); return flatten(o.a); },
         eachFloat([](const Operands& o, int32_t i) { return std::log(double{o.a[i]}); })},
        {"maxZero", [](Operands o) { maxZero(o.b.data(), o.b.data(), 0.0f, kCount); return flatten(o.b); },
         eachFloat([](const Operands& o, int32_t i) { return o.b[i] < 0.0f ? 0.0 : double{o.b[i]}; })},
        {"minZero", [](Operands o) { minZero(o.b.data(), o.b.data(), 0.0f, kCount); return flatten(o.b); },
         eachFloat([](const Operands& o, int32_t i) { return o.b[i] > 0.0f ? 0.0 : double{o.b[i]}; })},
        {"clampFloats", [](Operands o) { clampFloats(o.b.data(), o.b.data(), -1.0f, 0.5f, kCount); return flatten(o.b); },
         eachFloat([](const Operands& o, int32_t i) {
             // Bounds -1 and 0.5: b = -3 becomes -1, b = 2.84375 becomes 0.5.
             return o.b[i] < -1.0f ? -1.0 : (o.b[i] > 0.5f ? 0.5 : double{o.b[i]});
         })},
        {"addComplex",
         [](Operands o) { addComplex(o.ca.data(), o.cb.data(), o.cb.data(), kCount); return flatten(o.cb); },
         eachComplex([](const Operands& o, int32_t i) {
             // addComplex writes into cb, its second operand, so the sum replaces cb.
             return std::pair{re(o.ca[i]) + re(o.cb[i]), im(o.ca[i]) + im(o.cb[i])};
         })},
        {"subtractComplex",
         [](Operands o) { subtractComplex(o.ca.data(), o.cb.data(), o.cb.data(), kCount); return flatten(o.cb); },
         eachComplex([](const Operands& o, int32_t i) {
             // Second minus first again: cb - ca.
             return std::pair{re(o.cb[i]) - re(o.ca[i]), im(o.cb[i]) - im(o.ca[i])};
         })},
        {"multiplyComplex",
         [](Operands o) { multiplyComplex(o.ca.data(), o.cb.data(), o.cb.data(), kCount); return flatten(o.cb); },
         eachComplex([](const Operands& o, int32_t i) {
             // The usual product: real part is re times re minus im times im, imaginary part is re
             // times im plus im times re.
             return std::pair{re(o.ca[i]) * re(o.cb[i]) - im(o.ca[i]) * im(o.cb[i]),
                              re(o.ca[i]) * im(o.cb[i]) + im(o.ca[i]) * re(o.cb[i])};
         })},
        {"multiplyComplexConstant",
         [=](Operands o) {
             multiplyComplexConstant(o.ca.data(), constant, o.ca.data(), kCount);
             return flatten(o.ca);
         },
         eachComplex([](const Operands& o, int32_t i) {
             // Multiplying by 0.75 - 1.25i: the real part is re * 0.75 + im * 1.25 and the
             // imaginary part is -1.25 * re + 0.75 * im.
             return std::pair{re(o.ca[i]) * 0.75 - im(o.ca[i]) * -1.25, re(o.ca[i]) * -1.25 + im(o.ca[i]) * 0.75};
         })},
        {"magnitudeComplex",
         [](Operands o) { std::vector<float> d(kCount); magnitudeComplex(o.ca.data(), d.data(), kCount); return flatten(d); },
         eachFloat([](const Operands& o, int32_t i) {
             // Magnitude as the square root of the sum of squares, in double.
             return std::sqrt(re(o.ca[i]) * re(o.ca[i]) + im(o.ca[i]) * im(o.ca[i]));
         })},
        {"phaseComplex",
         [](Operands o) { std::vector<float> d(kCount); phaseComplex(o.ca.data(), d.data(), kCount); return flatten(d); },
         eachFloat([](const Operands& o, int32_t i) { return std::atan2(im(o.ca[i]), re(o.ca[i])); })},
        {"polarToComplex",
         [](Operands o) {
             std::vector<Complex32> d(kCount);
             polarToComplex(o.a.data(), o.b.data(), d.data(), kCount);
             return flatten(d);
         },
         eachComplex([](const Operands& o, int32_t i) {
             // a is the magnitude and b the angle in radians; b stays within [-3, 2.84375], inside
             // plus or minus pi.
             return std::pair{o.a[i] * std::cos(double{o.b[i]}), o.a[i] * std::sin(double{o.b[i]})};
         })},
    };
}

TEST(VectorArithmetic, EveryOperationMatchesADoubleReference) {
    // A few float roundings per element, for the transcendental ones included.
    constexpr double kRelativeTolerance = 1e-6;
    const Operands operands = makeOperands();
    // Each case gets its own copy of operands through run's by-value parameter, so one case's
    // in-place writes never reach the next case.
    for (const Case& c : referenceCases()) {
        SCOPED_TRACE(c.name);
        const Values got = c.run(operands);
        const Values want = c.reference(operands);
        ASSERT_EQ(want.size(), got.size());
        // The tolerance is absolute 1e-6 for results under 1 in size and relative above: want =
        // 0.3 allows 1e-6, want = 10 allows 1e-5.
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(want[i], got[i], kRelativeTolerance * std::max(1.0, std::abs(want[i]))) << "element " << i;
    }
}

TEST(VectorArithmetic, ReductionsMatchDoubleReferences) {
    // Short lengths and one of 1000, so both a sum over a few elements and a long accumulation are
    // checked.
    for (int32_t n : {1, 3, 4, 5, 1000}) {
        SCOPED_TRACE(n);
        std::vector<float> x, y;
        for (int32_t i = 0; i < n; ++i) {
            // x[0] = 2 * sin 0 = 0, so for n = 1 the norm is 0 and its tolerance of 1e-6 * norm is
            // 0 too: normL2 must return exactly 0 there.
            x.push_back(std::sin(0.37f * static_cast<float>(i)) * 2.0f);
            y.push_back(1.0f - 0.001f * static_cast<float>(i));
        }
        // The reference sums accumulate in double.
        double sumSquares = 0.0, sumProducts = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            sumSquares += double{x[i]} * x[i];
            sumProducts += double{x[i]} * y[i];
        }
        const double norm = std::sqrt(sumSquares);
        EXPECT_NEAR(norm, normL2(x.data(), n), 1e-6 * norm);
        EXPECT_NEAR(sumProducts, dotProduct(x.data(), y.data(), n), 1e-6 * std::max(1.0, std::abs(sumProducts)));
    }
    const float pythagoras[2] = {3.0f, 4.0f};
    // sqrt(9 + 16) = 5 is exact in float, so exact equality is required.
    EXPECT_EQ(5.0f, normL2(pythagoras, 2));
}

// ---- floating-point mode ----

float multiplyThroughMemory(float a, float b) {
    // volatile forces the multiply to happen at run time on this thread, not folded at compile
    // time, so the result reflects the thread's current mode.
    volatile float x = a;
    volatile float y = b;
    return x * y;
}

TEST(VectorArithmetic, LoadingThreadFlushesDenormals) {
    // Expects flush-to-zero on the thread running the tests. 1e-30 * 1e-10 = 1e-40 lies below the
    // smallest normal float but above the smallest denormal, so only a flushing mode gives 0.
    EXPECT_TRUE(platform::flushToZeroEnabledOnThisThread());
    EXPECT_EQ(0.0f, multiplyThroughMemory(1e-30f, 1e-10f));                            // result flushed
    // denorm_min times 2 is a nonzero denormal, so a 0 here means the operand itself was read as
    // zero.
    EXPECT_EQ(0.0f, multiplyThroughMemory(std::numeric_limits<float>::denorm_min(), 2.0f));  // operand read as 0
}

// A thread inherits its creator's mode on some systems, so the thread first takes the default mode, as a
// host thread that never loaded the library would have; running the operations must leave that mode alone.
TEST(VectorArithmetic, OtherThreadsKeepTheirOwnMode) {
    bool flushedAtStart = true;
    bool flushedAfterOperations = true;
    bool keptDenormal = false;
    std::thread host([&] {
        std::fesetenv(FE_DFL_ENV);
        flushedAtStart = platform::flushToZeroEnabledOnThisThread();
        float values[4] = {1e-30f, 2.0f, 3.0f, 4.0f};
        float out[4] = {};
        // A product, a copy and a reduction run on this thread; only the mode afterward is
        // checked, not their results.
        multiplyFloats(values, values, out, 4);
        copyFloats(out, values, 4);
        (void)normL2(values, 4);
        flushedAfterOperations = platform::flushToZeroEnabledOnThisThread();
        // Judged here: the loading thread would read the denormal as 0.
        keptDenormal = multiplyThroughMemory(1e-30f, 1e-10f) > 0.0f;
    });
    host.join();

    // The default mode does not flush, so this confirms the reset took effect before any operation
    // ran.
    EXPECT_FALSE(flushedAtStart);
    EXPECT_FALSE(flushedAfterOperations);
    EXPECT_TRUE(keptDenormal);
    // The test thread's own mode still flushes after the other thread ran.
    EXPECT_TRUE(platform::flushToZeroEnabledOnThisThread());
}

}  // namespace
}  // namespace tarvo
