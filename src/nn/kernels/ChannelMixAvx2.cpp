#include "nn/kernels/ChannelMix.h"

#if defined(__AVX2__) && defined(__FMA__)
#include "nn/kernels/ChannelMixBody.h"
#include "nn/kernels/VectorLanesAvx2.h"
#endif

namespace tarvo::kernels {

void channelMixAvx2(const float* source, const float* packed, const float* start, float* out, int32_t bins,
                    int32_t channels) {
#if defined(__AVX2__) && defined(__FMA__)
    // 6 bins × 16 channels: 12 accumulators, two weight vectors and a broadcast in 16 registers.
    ChannelMixTiles<Avx2Lanes, 6, 2>::run(source, packed, start, out, bins, channels);
#else
    channelMixPortable(source, packed, start, out, bins, channels);
#endif
}

}  // namespace tarvo::kernels
