/*
 * Computes unscaled real FFTs channel by channel through one platform::RealFft plan and its
 * aligned work buffer. setup rebuilds both whenever forward or inverseInto sees a size other than
 * the planned one. N samples give N/2 + 1 bins, and the inverse recovers N from the bin count;
 * Hann windows are built here too.
 */
#include "core/FourierTransform.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "core/VectorArithmetic.h"
#include "platform/Memory.h"

namespace tarvo {

namespace {

bool isPlannableSize(int32_t n) {
    // n & (n - 1) clears the lowest set bit, so it is 0 only for powers of two: 1024 passes and
    // 1536 fails, and the bounds exclude 0 and negatives.
    return n >= (1 << platform::RealFft::kMinOrder) && n <= (1 << platform::RealFft::kMaxOrder) &&
           (n & (n - 1)) == 0;
}

// 2B - 2, or 0 (which no plan accepts) when that leaves the 32-bit range.
int32_t samplesForBins(int32_t bins) {
    // Computed in 64 bits: 513 bins give 1024 samples, while 1 or 0 bins give 0 or less and map to
    // 0, so setup throws.
    const int64_t samples = 2 * int64_t{bins} - 2;
    return samples > 0 && samples <= INT32_MAX ? static_cast<int32_t>(samples) : 0;
}

template <typename Value>
Signal32 makeWindow(int32_t numChannels, int32_t length, Value value) {
    Signal32 window(numChannels, length);
    if (numChannels < 1 || length < 1) return window;
    const double step = 6.283185307179586 / static_cast<double>(length);
    float* first = window.getChannelPointer(0);
    // Sample i is 0.5 - 0.5 cos(2π(i + 0.5)/L); for L = 4 and i = 0 that is about 0.146. Channel 0
    // is computed once and copied to the rest.
    for (int32_t i = 0; i < length; ++i) first[i] = static_cast<float>(value(0.5 - std::cos((i + 0.5) * step) * 0.5));
    for (int32_t c = 1; c < numChannels; ++c) copyFloats(first, window.getChannelPointer(c), length);
    return window;
}

}  // namespace

FourierTransform::~FourierTransform() { release(); }

void FourierTransform::setup(int32_t n) {
    release();
    // Any other size would leave part of every result unwritten.
    if (!isPlannableSize(n)) throw std::invalid_argument("FourierTransform: size must be a power of two from 2 to 1048576");
    order = floorLog2(n);
    realSpec = std::make_unique<platform::RealFft>(order);
    workBuffer = platform::alignedMalloc(realSpec->workBufferSize());
    size = n;
}

void FourierTransform::release() {
    realSpec.reset();
    platform::alignedFree(workBuffer);
    workBuffer = nullptr;
    size = 0;
    order = 0;
}

ComplexSignal32 FourierTransform::forward(const Signal32& frame) {
    const int32_t n = frame.numSamples;
    if (!realSpec || size != n) setup(n);
    ComplexSignal32 result(frame.numChannels, n / 2 + 1);
    for (int32_t c = 0; c < frame.numChannels; ++c)
        realSpec->forward(frame.channel(c), reinterpret_cast<float*>(result.getChannelPointer(c)), workBuffer);
    return result;
}

Signal32 FourierTransform::inverse(const ComplexSignal32& spectrum) {
    Signal32 result;
    inverseInto(spectrum, result);
    return result;
}

void FourierTransform::inverseInto(const ComplexSignal32& spectrum, Signal32& result) {
    const int32_t bins = spectrum.numSamples;
    if (!realSpec || bins != size / 2 + 1) setup(samplesForBins(bins));
    // A result shared with another owner or of another shape is replaced, so the writes below
    // never trigger a copy-on-write.
    if (!result.data || !result.data.isSoleOwner() || result.numChannels != spectrum.numChannels ||
        result.numSamples != size)
        result = Signal32(spectrum.numChannels, size);
    for (int32_t c = 0; c < spectrum.numChannels; ++c)
        realSpec->inverse(reinterpret_cast<const float*>(spectrum.channel(c)), result.getChannelPointer(c), workBuffer);
}

int32_t floorLog2(int32_t n) {
    int32_t k = 0;
    // An arithmetic shift of a negative value never reaches 0: such n have no logarithm and give 0.
    while (n > 0 && (n >>= 1) != 0) ++k;
    return k;
}

Signal32 makeHannWindow(int32_t numChannels, int32_t length) {
    return makeWindow(numChannels, length, [](double w) { return w; });
}

Signal32 makeSqrtHannWindow(int32_t numChannels, int32_t length) {
    return makeWindow(numChannels, length, [](double w) { return std::sqrt(w); });
}

}  // namespace tarvo
