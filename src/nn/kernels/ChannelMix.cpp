/*
 * Sizes and packs a square channel-mix matrix into column panels, then sends each mix call to the
 * kernel of the process's CPU path. Every path reads the layout packChannelMix writes, so the
 * matrix is packed before any call.
 */
#include "nn/kernels/ChannelMix.h"

#include <cstddef>

#include "platform/CpuPath.h"

namespace tarvo::kernels {

int64_t channelMixPackedSize(int32_t channels) {
    // Whole panels, rounded up: 40 channels give 2 panels, so 2 × 32 × 40 = 2560 floats.
    const int64_t panels = (int64_t{channels} + kChannelMixPanel - 1) / kChannelMixPanel;
    return panels * kChannelMixPanel * channels;
}

void packChannelMix(const float* weights, int32_t channels, float* packed) {
    for (int32_t panelStart = 0; panelStart < channels; panelStart += kChannelMixPanel) {
        // Each panel holds 32 floats for every input channel.
        float* panel = packed + ptrdiff_t{panelStart} * channels;
        for (int32_t ci = 0; ci < channels; ++ci)
            for (int32_t k = 0; k < kChannelMixPanel; ++k) {
                const int32_t co = panelStart + k;
                // Columns past the last channel stay zero.
                panel[ptrdiff_t{ci} * kChannelMixPanel + k] = co < channels ? weights[ptrdiff_t{ci} * channels + co] : 0.0f;
            }
    }
}

void channelMix(const float* source, const float* packed, const float* start, float* out, int32_t bins,
                int32_t channels) {
    switch (platform::activeCpuPath()) {
    case platform::CpuPath::avx512: return channelMixAvx512(source, packed, start, out, bins, channels);
    case platform::CpuPath::avx2Fma: return channelMixAvx2(source, packed, start, out, bins, channels);
    case platform::CpuPath::portable: break;
    }
    // Reached by the portable case.
    channelMixPortable(source, packed, start, out, bins, channels);
}

}  // namespace tarvo::kernels
