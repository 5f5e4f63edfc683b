#include "nn/kernels/ChannelMix.h"

#if defined(__AVX512F__)
#include "nn/kernels/ChannelMixBody.h"
#include "nn/kernels/VectorLanesAvx512.h"
#endif

namespace tarvo::kernels {

void channelMixAvx512(const float* source, const float* packed, const float* start, float* out, int32_t bins,
                      int32_t channels) {
#if defined(__AVX512F__)
    // 12 bins × 32 channels: 24 accumulators, two weight vectors and a broadcast in 32 registers.
    ChannelMixTiles<Avx512Lanes, 12, 2>::run(source, packed, start, out, bins, channels);
#else
    channelMixPortable(source, packed, start, out, bins, channels);
#endif
}

}  // namespace tarvo::kernels
