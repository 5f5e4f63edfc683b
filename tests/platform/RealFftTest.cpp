/*
 * Tests RealFft, a real-input FFT of 2^order points, against double-precision DFT sums computed
 * directly here: full spectra, sampled bins at large sizes, the inverse, the round trip,
 * work-buffer independence and the range of accepted orders. Transform owns one RealFft and its
 * work buffer and returns float vectors. The forward output interleaves the real and imaginary
 * parts of bins 0..n/2, n + 2 floats in all, and the inverse reads that same layout back into n
 * samples.
 */
#include "platform/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <complex>
#include <stdexcept>
#include <vector>

#include "RandomValues.h"

namespace tarvo::platform {
namespace {

using test::randomValues;

using Spectrum = std::vector<std::complex<double>>;

// cos and sin of 2 pi j / n for every j, so that the reference costs one table look-up per term.
struct Trig {
    explicit Trig(int32_t n) : cosine(n), sine(n) {
        for (int32_t j = 0; j < n; ++j) {
            const double angle = 2.0 * std::numbers::pi * j / n;
            cosine[j] = std::cos(angle);
            sine[j] = std::sin(angle);
        }
    }
    std::vector<double> cosine, sine;
};

// Bins 0..n/2 of sum x[t] e^(-2 pi i k t / n), in double.
Spectrum referenceForward(const std::vector<float>& x) {
    const int32_t n = static_cast<int32_t>(x.size());
    const Trig trig(n);
    Spectrum bins(n / 2 + 1);
    for (int32_t k = 0; k <= n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (int32_t t = 0; t < n; ++t) {
            // Reducing k*t modulo n is valid because the exponential has period n. The product is
            // taken in 64 bits because k*t can pass the int32 range: at n = 2^20, k = n/2 and t
            // near n give about 2^39.
            const int32_t j = static_cast<int32_t>((int64_t{k} * t) % n);
            re += x[t] * trig.cosine[j];
            im -= x[t] * trig.sine[j];
        }
        bins[k] = {re, im};
    }
    return bins;
}

// sum over the n conjugate-symmetric bins of X[k] e^(+2 pi i k t / n), in double; the imaginary parts of
// bins 0 and n/2 do not exist in that spectrum.
std::vector<double> referenceInverse(const Spectrum& half, int32_t n) {
    const Trig trig(n);
    std::vector<double> x(n);
    for (int32_t t = 0; t < n; ++t) {
        // Bins 0 and n/2 each appear once and count only by their real parts; bin n/2 multiplies
        // by e^(i pi t), which is +1 for even t and -1 for odd t. Every other bin k pairs with its
        // conjugate n-k, which gives 2(re cos - im sin).
        double sum = half[0].real() + ((t % 2 == 0) ? half[n / 2].real() : -half[n / 2].real());
        for (int32_t k = 1; k < n / 2; ++k) {
            const int32_t j = static_cast<int32_t>((int64_t{k} * t) % n);
            sum += 2.0 * (half[k].real() * trig.cosine[j] - half[k].imag() * trig.sine[j]);
        }
        x[t] = sum;
    }
    return x;
}

double relativeRmsError(const float* got, const std::vector<double>& expected) {
    double error = 0.0, norm = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        error += (got[i] - expected[i]) * (got[i] - expected[i]);
        norm += expected[i] * expected[i];
    }
    return std::sqrt(error / norm);
}

std::vector<double> interleave(const Spectrum& bins) {
    std::vector<double> out;
    for (const auto& b : bins) {
        out.push_back(b.real());
        out.push_back(b.imag());
    }
    return out;
}

struct Transform {
    // workBufferSize is a byte count, so dividing by sizeof(float) gives the vector's element
    // count.
    explicit Transform(int32_t order) : fft(order), work(fft.workBufferSize() / sizeof(float)) {}
    std::vector<float> forward(const std::vector<float>& x) {
        std::vector<float> bins(fft.size() + 2);
        fft.forward(x.data(), bins.data(), work.data());
        return bins;
    }
    std::vector<float> inverse(const std::vector<float>& bins) {
        std::vector<float> x(fft.size());
        fft.inverse(bins.data(), x.data(), work.data());
        return x;
    }
    RealFft fft;
    std::vector<float> work;
};

TEST(RealFftTest, ForwardMatchesDoubleDftForEverySize) {
    for (int32_t order = 1; order <= 14; ++order) {
        Transform transform(order);
        const auto x = randomValues(transform.fft.size(), 100 + order);
        const auto bins = transform.forward(x);
        EXPECT_LT(relativeRmsError(bins.data(), interleave(referenceForward(x))), 1e-6) << "N = " << (1 << order);
        // bins[1] and bins[n+1] hold the imaginary parts of the DC and Nyquist bins, which must
        // come out exactly zero for real input.
        EXPECT_EQ(bins[1], 0.0f);
        EXPECT_EQ(bins[transform.fft.size() + 1], 0.0f);
    }
}

// Above the sizes a full double DFT can afford, a spread of bins is summed directly instead; the error is
// measured against the spectrum's RMS magnitude, sqrt(N) times the input's RMS.
TEST(RealFftTest, ForwardMatchesDoubleDftAtSampledBinsForLargeSizes) {
    // Each sampled bin costs one O(n) sum, instead of the O(n^2) of a full reference spectrum.
    for (int32_t order = 15; order <= RealFft::kMaxOrder; ++order) {
        Transform transform(order);
        const int32_t n = transform.fft.size();
        const auto x = randomValues(n, 400 + order);
        const auto bins = transform.forward(x);
        double power = 0.0;
        for (float v : x) power += double{v} * v;
        // sqrt(sum x^2) equals sqrt(N) times the input's RMS, which by Parseval's relation is the
        // spectrum's RMS magnitude.
        const double scale = std::sqrt(power);
        const Trig trig(n);
        for (int32_t k : {0, 1, 2, 3, 5, 1000, n / 4 - 1, n / 4, n / 3, n / 2 - 1, n / 2}) {
            double re = 0.0, im = 0.0;
            for (int32_t t = 0; t < n; ++t) {
                const int32_t j = static_cast<int32_t>((int64_t{k} * t) % n);
                re += x[t] * trig.cosine[j];
                im -= x[t] * trig.sine[j];
            }
            EXPECT_LT(std::hypot(bins[2 * k] - re, bins[2 * k + 1] - im) / scale, 2e-6) << "N = " << n << ", bin " << k;
        }
    }
}

TEST(RealFftTest, InverseMatchesDoubleReferenceAndIgnoresImaginaryEnds) {
    for (int32_t order = 1; order <= 12; ++order) {
        Transform transform(order);
        const int32_t n = transform.fft.size();
        // The random values at bins[1] and bins[n+1] are passed to the inverse, but
        // referenceInverse never reads them, so agreement shows the transform ignores them too.
        auto bins = randomValues(n + 2, 200 + order);
        Spectrum half(n / 2 + 1);
        for (int32_t k = 0; k <= n / 2; ++k) half[k] = {bins[2 * k], bins[2 * k + 1]};
        const auto x = transform.inverse(bins);
        EXPECT_LT(relativeRmsError(x.data(), referenceInverse(half, n)), 1e-6) << "N = " << n;
    }
}

TEST(RealFftTest, InverseOfForwardIsSizeTimesInput) {
    for (int32_t order = 1; order <= RealFft::kMaxOrder; ++order) {
        Transform transform(order);
        const int32_t n = transform.fft.size();
        const auto x = randomValues(n, 300 + order);
        const auto back = transform.inverse(transform.forward(x));
        std::vector<double> expected(n);
        // The inverse applies no 1/n scaling, so a round trip gives n times the input.
        for (int32_t i = 0; i < n; ++i) expected[i] = double{x[i]} * n;
        EXPECT_LT(relativeRmsError(back.data(), expected), 1e-6) << "N = " << n;
    }
}

TEST(RealFftTest, SameInputGivesSameBitsWithAnyWorkBuffer) {
    Transform first(10);
    Transform second(10);
    const auto x = randomValues(1024, 7);
    const auto a = first.forward(x);
    // This call leaves the results of a different input in second's work buffer before the
    // comparison.
    second.forward(randomValues(1024, 8));  // leaves other contents in the work buffer
    EXPECT_EQ(a, second.forward(x));
    EXPECT_EQ(first.inverse(a), second.inverse(a));
}

TEST(RealFftTest, RefusesOrdersOutsideTheSupportedRange) {
    // Order 0 and order 21 are refused, while order 20 is accepted and gives 2^20 points.
    EXPECT_THROW(RealFft(0), std::invalid_argument);
    EXPECT_THROW(RealFft(21), std::invalid_argument);
    EXPECT_EQ(RealFft(20).size(), 1 << 20);
}

}  // namespace
}  // namespace tarvo::platform
