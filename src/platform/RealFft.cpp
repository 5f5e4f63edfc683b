#include "platform/RealFft.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "platform/Memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The N-point real transform runs as a complex transform of M = N/2 points over the even samples (real
// parts) and odd samples (imaginary parts), followed by the usual split into the N/2 + 1 real-input bins.
// The complex transform is a self-sorting (Stockham) radix-4 FFT that closes with one radix-8 pass (radix-2
// for the smallest sizes) when log2(M) is odd: no bit reversal, and each pass reads one buffer and writes
// the other.
//
// Every kernel does the same float operations in the same order per complex value, whatever its vector
// width, so a result does not depend on which kernel ran.
namespace tarvo::platform {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// One complex value per vector: the portable kernel, also used for the smallest sizes.
struct ScalarOps {
    static constexpr int32_t kWidth = 1;
    struct V {
        float re, im;
    };

    static V load(const float* p) { return {p[0], p[1]}; }
    static void store(float* p, V v) {
        p[0] = v.re;
        p[1] = v.im;
    }
    static V add(V a, V b) { return {a.re + b.re, a.im + b.im}; }
    static V sub(V a, V b) { return {a.re - b.re, a.im - b.im}; }
    static V scale(V a, float f) { return {a.re * f, a.im * f}; }
    static V conjugate(V a) { return {a.re, -a.im}; }
    static V reverse(V a) { return a; }

    // -i a forward, +i a inverse.
    template <bool Inverse>
    static V rotate(V a) {
        return Inverse ? V{-a.im, a.re} : V{a.im, -a.re};
    }
    // a w forward, a conj(w) inverse, written as a w.re + swap(a) (-+w.im) like the vector kernels.
    template <bool Inverse>
    static V multiply(V a, float wr, float wi) {
        if (Inverse) return {a.re * wr + a.im * wi, a.im * wr + a.re * -wi};
        return {a.re * wr + a.im * -wi, a.im * wr + a.re * wi};
    }
    template <bool Inverse>
    static V twiddleBroadcast(V a, const float* w) {
        return multiply<Inverse>(a, w[0], w[1]);
    }
    template <bool Inverse>
    static V twiddleLanes(V a, const float* w) {
        return multiply<Inverse>(a, w[0], w[1]);
    }
    // Lane j of y0..y3 goes to y + 8j, in the order y0, y1, y2, y3.
    static void storeRows(float* y, V y0, V y1, V y2, V y3) {
        store(y, y0);
        store(y + 2, y1);
        store(y + 4, y2);
        store(y + 6, y3);
    }
};

#if defined(__SSE2__)
// Two interleaved complex values per vector.
struct SseOps {
    static constexpr int32_t kWidth = 2;
    using V = __m128;

    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V scale(V a, float f) { return _mm_mul_ps(a, _mm_set1_ps(f)); }
    static V conjugate(V a) { return _mm_xor_ps(a, signOfImag()); }
    static V reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
    static V swapPairs(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
    static V signOfReal() { return _mm_castsi128_ps(_mm_set_epi32(0, INT_MIN, 0, INT_MIN)); }
    static V signOfImag() { return _mm_castsi128_ps(_mm_set_epi32(INT_MIN, 0, INT_MIN, 0)); }

    template <bool Inverse>
    static V rotate(V a) {
        return _mm_xor_ps(swapPairs(a), Inverse ? signOfReal() : signOfImag());
    }
    template <bool Inverse>
    static V multiply(V a, V wr, V wi) {
        const V signedWi = _mm_xor_ps(wi, Inverse ? signOfImag() : signOfReal());
        return _mm_add_ps(_mm_mul_ps(a, wr), _mm_mul_ps(swapPairs(a), signedWi));
    }
    template <bool Inverse>
    static V twiddleBroadcast(V a, const float* w) {
        return multiply<Inverse>(a, _mm_set1_ps(w[0]), _mm_set1_ps(w[1]));
    }
    template <bool Inverse>
    static V twiddleLanes(V a, const float* w) {
        const V t = _mm_loadu_ps(w);
        return multiply<Inverse>(a, _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 0, 0)),
                                 _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 1, 1)));
    }
    static void storeRows(float* y, V y0, V y1, V y2, V y3) {
        _mm_storeu_ps(y, _mm_movelh_ps(y0, y1));
        _mm_storeu_ps(y + 4, _mm_movelh_ps(y2, y3));
        _mm_storeu_ps(y + 8, _mm_movehl_ps(y1, y0));
        _mm_storeu_ps(y + 12, _mm_movehl_ps(y3, y2));
    }
};
using WideOps = SseOps;
#else
using WideOps = ScalarOps;
#endif

template <class Ops>
struct Quad {
    typename Ops::V v0, v1, v2, v3;
};

// Radix-4 butterfly on a, b, c, d = x[p], x[p + m], x[p + 2m], x[p + 3m], before the twiddles.
template <class Ops, bool Inverse>
Quad<Ops> butterfly(typename Ops::V a, typename Ops::V b, typename Ops::V c, typename Ops::V d) {
    const auto apc = Ops::add(a, c);
    const auto amc = Ops::sub(a, c);
    const auto bpd = Ops::add(b, d);
    const auto jbmd = Ops::template rotate<Inverse>(Ops::sub(b, d));
    return {Ops::add(apc, bpd), Ops::add(amc, jbmd), Ops::sub(apc, bpd), Ops::sub(amc, jbmd)};
}

// The first pass (a single transform of length n): vectorised along p, the outputs of each p land side
// by side. Twiddles: w1, w2, w3 as three arrays of n/4 complex values.
template <class Ops, bool Inverse>
void firstRadix4Pass(int32_t n, const float* x, float* y, const float* w) {
    const int32_t m = n / 4;
    const float* w1 = w;
    const float* w2 = w + 2 * m;
    const float* w3 = w + 4 * m;
    for (int32_t p = 0; p < m; p += Ops::kWidth) {
        const Quad<Ops> r = butterfly<Ops, Inverse>(Ops::load(x + 2 * p), Ops::load(x + 2 * (p + m)),
                                                    Ops::load(x + 2 * (p + 2 * m)), Ops::load(x + 2 * (p + 3 * m)));
        Ops::storeRows(y + 8 * p, r.v0, Ops::template twiddleLanes<Inverse>(r.v1, w1 + 2 * p),
                       Ops::template twiddleLanes<Inverse>(r.v2, w2 + 2 * p),
                       Ops::template twiddleLanes<Inverse>(r.v3, w3 + 2 * p));
    }
}

// A later pass over s interleaved transforms of length n: vectorised along the s transforms, which share
// each twiddle. Twiddles: (w1, w2, w3) per p, six floats each.
template <class Ops, bool Inverse>
void radix4Pass(int32_t n, int32_t s, const float* x, float* y, const float* w) {
    const int32_t m = n / 4;
    for (int32_t q = 0; q < s; q += Ops::kWidth) {
        const Quad<Ops> r = butterfly<Ops, Inverse>(Ops::load(x + 2 * q), Ops::load(x + 2 * (q + s * m)),
                                                    Ops::load(x + 2 * (q + 2 * s * m)), Ops::load(x + 2 * (q + 3 * s * m)));
        Ops::store(y + 2 * q, r.v0);
        Ops::store(y + 2 * (q + s), r.v1);
        Ops::store(y + 2 * (q + 2 * s), r.v2);
        Ops::store(y + 2 * (q + 3 * s), r.v3);
    }
    for (int32_t p = 1; p < m; ++p) {
        const float* tw = w + 6 * p;
        const float* xp = x + 2 * s * p;
        float* yp = y + 8 * s * p;
        for (int32_t q = 0; q < s; q += Ops::kWidth) {
            const Quad<Ops> r = butterfly<Ops, Inverse>(Ops::load(xp + 2 * q), Ops::load(xp + 2 * (q + s * m)),
                                                        Ops::load(xp + 2 * (q + 2 * s * m)),
                                                        Ops::load(xp + 2 * (q + 3 * s * m)));
            Ops::store(yp + 2 * q, r.v0);
            Ops::store(yp + 2 * (q + s), Ops::template twiddleBroadcast<Inverse>(r.v1, tw));
            Ops::store(yp + 2 * (q + 2 * s), Ops::template twiddleBroadcast<Inverse>(r.v2, tw + 2));
            Ops::store(yp + 2 * (q + 3 * s), Ops::template twiddleBroadcast<Inverse>(r.v3, tw + 4));
        }
    }
}

// e^(-i pi / 4) a forward, e^(+i pi / 4) a inverse.
template <class Ops, bool Inverse>
typename Ops::V rotateEighth(typename Ops::V a) {
    return Ops::scale(Ops::add(a, Ops::template rotate<Inverse>(a)), 0.70710678118654752f);
}

// The closing pass when log2(M) is odd and M >= 16: s interleaved transforms of length 8, split into two
// of length 4.
template <class Ops, bool Inverse>
void radix8Pass(int32_t s, const float* x, float* y) {
    for (int32_t q = 0; q < s; q += Ops::kWidth) {
        typename Ops::V a[8];
        for (int32_t j = 0; j < 8; ++j) a[j] = Ops::load(x + 2 * (q + s * j));
        const Quad<Ops> even = butterfly<Ops, Inverse>(Ops::add(a[0], a[4]), Ops::add(a[1], a[5]),
                                                       Ops::add(a[2], a[6]), Ops::add(a[3], a[7]));
        const auto odd1 = rotateEighth<Ops, Inverse>(Ops::sub(a[1], a[5]));
        const Quad<Ops> odd = butterfly<Ops, Inverse>(
            Ops::sub(a[0], a[4]), odd1, Ops::template rotate<Inverse>(Ops::sub(a[2], a[6])),
            Ops::template rotate<Inverse>(rotateEighth<Ops, Inverse>(Ops::sub(a[3], a[7]))));
        Ops::store(y + 2 * q, even.v0);
        Ops::store(y + 2 * (q + s), odd.v0);
        Ops::store(y + 2 * (q + 2 * s), even.v1);
        Ops::store(y + 2 * (q + 3 * s), odd.v1);
        Ops::store(y + 2 * (q + 4 * s), even.v2);
        Ops::store(y + 2 * (q + 5 * s), odd.v2);
        Ops::store(y + 2 * (q + 6 * s), even.v3);
        Ops::store(y + 2 * (q + 7 * s), odd.v3);
    }
}

// The closing pass when log2(M) is odd and M < 16: s interleaved transforms of length 2.
template <class Ops>
void radix2Pass(int32_t s, const float* x, float* y) {
    for (int32_t q = 0; q < s; q += Ops::kWidth) {
        const auto a = Ops::load(x + 2 * q);
        const auto b = Ops::load(x + 2 * (q + s));
        Ops::store(y + 2 * q, Ops::add(a, b));
        Ops::store(y + 2 * (q + s), Ops::sub(a, b));
    }
}

// The split between the half-length complex transform z and the real-input bins x pairs bin k with bin
// M - k, k = 1..M/2; blocks of pairs go through the vectors, one block ascending and one descending.
// c[k] = (-sin t, -cos t) / 2 with t = 2 pi k / N.
//   forward, in place:  x[k] = f + u, x[M - k] = conj(f - u), with e, d = z[k] +- conj(z[M - k]),
//                       f = e / 2, u = c[k] d;
//   inverse, times 2 so that the unscaled inverse gives N x:
//                       z[k] = e + v, z[M - k] = conj(e - v), with e, d = x[k] +- conj(x[M - k]),
//                       v = 2 conj(c[k]) d.
// Returns the first k left undone: vectors stop short of the middle, the scalar kernel takes the rest
// (the middle bin is its own partner; both are read before either is written).
template <class Ops, bool Inverse>
int32_t splitPairs(const float* in, float* out, int32_t half, const float* c, int32_t k) {
    constexpr int32_t w = Ops::kWidth;
    constexpr int32_t selfPair = w == 1 ? 1 : 0;
    for (; 2 * k + 2 * w - 2 < half + selfPair; k += w) {
        const int32_t j = half - k - (w - 1);
        const auto a = Ops::load(in + 2 * k);
        const auto b = Ops::conjugate(Ops::reverse(Ops::load(in + 2 * j)));
        const auto e = Ops::add(a, b);
        const auto d = Ops::sub(a, b);
        if (Inverse) {
            const auto v0 = Ops::template twiddleLanes<true>(d, c + 2 * k);
            const auto v = Ops::add(v0, v0);
            Ops::store(out + 2 * k, Ops::add(e, v));
            Ops::store(out + 2 * j, Ops::reverse(Ops::conjugate(Ops::sub(e, v))));
        } else {
            const auto u = Ops::template twiddleLanes<false>(d, c + 2 * k);
            const auto f = Ops::scale(e, 0.5f);
            Ops::store(out + 2 * k, Ops::add(f, u));
            Ops::store(out + 2 * j, Ops::reverse(Ops::conjugate(Ops::sub(f, u))));
        }
    }
    return k;
}

void splitForward(float* z, int32_t half, const float* c) {
    const float r0 = z[0];
    const float i0 = z[1];
    z[0] = r0 + i0;
    z[1] = 0.0f;
    z[2 * half] = r0 - i0;
    z[2 * half + 1] = 0.0f;
    const int32_t k = splitPairs<WideOps, false>(z, z, half, c, 1);
    splitPairs<ScalarOps, false>(z, z, half, c, k);
}

void splitInverse(const float* x, float* z, int32_t half, const float* c) {
    const float r0 = x[0];
    const float rm = x[2 * half];
    z[0] = r0 + rm;
    z[1] = r0 - rm;
    const int32_t k = splitPairs<WideOps, true>(x, z, half, c, 1);
    splitPairs<ScalarOps, true>(x, z, half, c, k);
}

// Runs the passes from in to out; the last pass writes out, the others alternate between out and work.
template <class Ops, bool Inverse, class Pass>
void runPasses(const Pass* passes, int32_t count, const float* in, float* out, float* work) {
    const float* x = in;
    for (int32_t i = 0; i < count; ++i) {
        float* y = (count - 1 - i) % 2 == 0 ? out : work;
        const Pass& pass = passes[i];
        if (pass.radix == 2)
            radix2Pass<Ops>(pass.stride, x, y);
        else if (pass.radix == 8)
            radix8Pass<Ops, Inverse>(pass.stride, x, y);
        else if (pass.stride == 1)
            firstRadix4Pass<Ops, Inverse>(pass.n, x, y, pass.twiddles);
        else
            radix4Pass<Ops, Inverse>(pass.n, pass.stride, x, y, pass.twiddles);
        x = y;
    }
}

template <bool Inverse, class Pass>
void runComplex(int32_t width, const Pass* passes, int32_t count, const float* in, float* out, float* work) {
    if (width == WideOps::kWidth)
        runPasses<WideOps, Inverse>(passes, count, in, out, work);
    else
        runPasses<ScalarOps, Inverse>(passes, count, in, out, work);
}

void storeTwiddle(float* dst, int64_t numerator, int64_t denominator) {
    const double angle = kTwoPi * static_cast<double>(numerator) / static_cast<double>(denominator);
    dst[0] = static_cast<float>(std::cos(angle));
    dst[1] = static_cast<float>(-std::sin(angle));
}

}  // namespace

RealFft::RealFft(int32_t order) : order_(order), size_(0), half_(0), numStages_(0), stages_(), width_(1),
                                  tables_(nullptr), split_(nullptr) {
    if (order < kMinOrder || order > kMaxOrder) throw std::invalid_argument("RealFft: order outside 1..20");
    size_ = int32_t{1} << order;
    half_ = size_ / 2;
    // The first pass runs along p, so a vector needs a quarter of M to cover it.
    width_ = half_ / 4 >= WideOps::kWidth ? WideOps::kWidth : ScalarOps::kWidth;

    int32_t offsets[kMaxOrder] = {};
    int32_t numFloats = 0;
    for (int32_t n = half_, s = 1; n > 1; s *= 4) {
        const int32_t radix = n == 8 && half_ >= 16 ? 8 : n >= 4 ? 4 : 2;
        offsets[numStages_] = numFloats;
        stages_[numStages_++] = {n, radix, s, nullptr};
        if (radix == 4) numFloats += 6 * (n / 4);
        n /= radix;
    }
    const int32_t splitOffset = numFloats;
    numFloats += 2 * (half_ / 2 + 1);
    tables_ = static_cast<float*>(alignedMalloc(numFloats * int32_t{sizeof(float)}));
    split_ = tables_ + splitOffset;

    for (int32_t i = 0; i < numStages_; ++i) {
        Stage& stage = stages_[i];
        float* w = tables_ + offsets[i];
        stage.twiddles = w;
        if (stage.radix != 4) continue;
        const int32_t m = stage.n / 4;
        for (int32_t p = 0; p < m; ++p) {
            for (int32_t k = 1; k <= 3; ++k) {
                // The first pass reads three arrays along p, the others six floats per p.
                float* dst = stage.stride == 1 ? w + 2 * (k - 1) * m + 2 * p : w + 6 * p + 2 * (k - 1);
                storeTwiddle(dst, int64_t{k} * p, stage.n);
            }
        }
    }
    float* c = tables_ + splitOffset;
    for (int32_t k = 0; k <= half_ / 2; ++k) {
        const double angle = kTwoPi * k / size_;
        c[2 * k] = static_cast<float>(-0.5 * std::sin(angle));
        c[2 * k + 1] = static_cast<float>(-0.5 * std::cos(angle));
    }
}

RealFft::~RealFft() { alignedFree(tables_); }

int32_t RealFft::workBufferSize() const { return size_ * int32_t{sizeof(float)}; }

void RealFft::forward(const float* src, float* dst, void* work) const {
    if (numStages_ == 0) {
        dst[0] = src[0];
        dst[1] = src[1];
    } else {
        runComplex<false>(width_, stages_, numStages_, src, dst, static_cast<float*>(work));
    }
    splitForward(dst, half_, split_);
}

void RealFft::inverse(const float* src, float* dst, void* work) const {
    float* buffer = static_cast<float*>(work);
    // The split must land where the first pass does not write.
    float* split = numStages_ % 2 == 1 ? buffer : dst;
    splitInverse(src, split, half_, split_);
    if (numStages_ > 0) runComplex<true>(width_, stages_, numStages_, split, dst, buffer);
}

}  // namespace tarvo::platform
