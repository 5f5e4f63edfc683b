#pragma once

#include <cstdint>
#include <memory>

#include "core/Signal.h"
#include "platform/RealFft.h"

namespace tarvo {

// Unscaled real FFT of every channel of a signal. Plans itself for the size it is handed and plans again
// when the size changes; both directions share the plan. A caller that must not allocate plans with setup first. Sizes are powers of two from 2 to kMaxSize (2^20).
class FourierTransform {
public:
    static constexpr int32_t kMaxSize = int32_t{1} << platform::RealFft::kMaxOrder;

    FourierTransform() = default;
    ~FourierTransform();
    FourierTransform(const FourierTransform&) = delete;
    FourierTransform& operator=(const FourierTransform&) = delete;

    // Throws std::invalid_argument for a size that is not a power of two in that range.
    void setup(int32_t n);
    void release();

    // N samples per channel -> N/2 + 1 bins per channel.
    ComplexSignal32 forward(const Signal32& frame);
    // B bins per channel -> 2B - 2 samples per channel; inverse(forward(x)) = N x.
    Signal32 inverse(const ComplexSignal32& spectrum);
    // The same into `result`, which keeps its block when it holds it alone with that shape.
    void inverseInto(const ComplexSignal32& spectrum, Signal32& result);

    std::unique_ptr<platform::RealFft> realSpec;  // null while no plan exists
    void* workBuffer = nullptr;
    int32_t size = 0;
    int32_t order = 0;
};

// The largest k with 2^k <= n, for n >= 1; 0 for n = 0.
int32_t floorLog2(int32_t n);

// Hann window sampled half a sample off the grid (never 0 at the ends), the same in every channel.
Signal32 makeHannWindow(int32_t numChannels, int32_t length);
// The square root of makeHannWindow.
Signal32 makeSqrtHannWindow(int32_t numChannels, int32_t length);

}  // namespace tarvo
