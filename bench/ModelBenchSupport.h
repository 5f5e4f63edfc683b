#pragma once
// What the whole-model benchmarks share: the share of each load-time bound a model's frames take, and a
// spectrum to push.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <string>

#include "core/Signal.h"
#include "nn/ModelLimits.h"
#include "nn/NeuralModel.h"

namespace tarvo::bench {

// The share of each load-time bound that the model's frames take; the one place that names them.
struct BoundShares {
    double work = 0.0;    // per model frame, of what the rate and hop allow
    double push = 0.0;    // in the busiest push
    double memory = 0.0;  // held at once
};

inline BoundShares boundShares(const NeuralModel<float>& model) {
    return {static_cast<double>(model.frameCost.work) / static_cast<double>(model.workPerFrameLimit()),
            static_cast<double>(model.frameCost.pushWork) / static_cast<double>(kMaxPushWork),
            static_cast<double>(model.frameCost.memory) / static_cast<double>(kMaxFrameMemory)};
}

inline BoundShares largest(const BoundShares& a, const BoundShares& b) {
    return {std::max(a.work, b.work), std::max(a.push, b.push), std::max(a.memory, b.memory)};
}

inline std::string describe(const BoundShares& shares) {
    return "work share " + std::to_string(shares.work) + ", push share " + std::to_string(shares.push) +
           ", memory share " + std::to_string(shares.memory);
}

inline ComplexSignal32 spectrumFrame(int32_t channels, int32_t bins) {
    ComplexSignal32 frame(channels, bins);
    for (int32_t c = 0; c < channels; ++c) {
        std::complex<float>* values = frame.getChannelPointer(c);
        for (int32_t k = 0; k < bins; ++k)
            values[k] = {static_cast<float>((k * 7 + c) % 23) * 0.1f - 1.1f,
                         static_cast<float>((k * 5 + 3 * c) % 19) * 0.1f - 0.9f};
    }
    return frame;
}

}  // namespace tarvo::bench
