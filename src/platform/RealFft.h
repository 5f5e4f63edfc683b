#pragma once

#include <cstdint>

namespace tarvo::platform {

// Unscaled real FFT of N = 2^order points, order 1 to 20. A spectrum is N/2 + 1 complex bins, real part
// first, for frequencies 0 to N/2 (the imaginary parts of bins 0 and N/2 are 0).
//
// The plan holds only read-only tables, so one plan may serve several threads as long as each hands in
// its own work buffer. Transforms never allocate.
class RealFft {
public:
    static constexpr int32_t kMinOrder = 1;
    static constexpr int32_t kMaxOrder = 20;

    // Throws std::invalid_argument for an order outside kMinOrder..kMaxOrder.
    explicit RealFft(int32_t order);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int32_t order() const { return order_; }
    int32_t size() const { return size_; }
    // Bytes of the work buffer that every transform needs; no alignment is required.
    int32_t workBufferSize() const;

    // src: N floats; dst: N/2 + 1 complex values (N + 2 floats). Bin k = sum of x[n] e^(-2 pi i k n / N).
    void forward(const float* src, float* dst, void* work) const;
    // src: N/2 + 1 complex values; dst: N floats. Sample n = sum over the N bins of the conjugate-symmetric
    // spectrum of X[k] e^(+2 pi i k n / N), so inverse(forward(x)) = N x. The imaginary parts of bins 0 and
    // N/2 are ignored.
    void inverse(const float* src, float* dst, void* work) const;

private:
    struct Stage {
        int32_t n;             // length of the interleaved sub-transforms this pass splits
        int32_t radix;         // 4; 8 or 2 for the closing pass when log2(M) is odd
        int32_t stride;        // how many of them are interleaved
        const float* twiddles; // inside tables_
    };

    int32_t order_;
    int32_t size_;
    int32_t half_;       // M = N/2, the length of the complex transform
    int32_t numStages_;
    Stage stages_[kMaxOrder];
    int32_t width_;      // complex values per vector of the chosen kernel
    float* tables_;      // pass twiddles, then the real-split factors
    const float* split_;
};

}  // namespace tarvo::platform
