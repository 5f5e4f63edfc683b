/*
 * Runs the shared tile body over portable lanes, in tiles of 4 bins by 4 vectors of output
 * channels.
 */
#include "nn/kernels/ChannelMixBody.h"
#include "nn/kernels/VectorLanesPortable.h"

namespace tarvo::kernels {

void channelMixPortable(const float* source, const float* packed, const float* start, float* out, int32_t bins,
                        int32_t channels) {
    ChannelMixTiles<PortableLanes, 4, 4>::run(source, packed, start, out, bins, channels);
}

}  // namespace tarvo::kernels
