/*
 * Copies samples between host buffers and signals, reading a planar layout through the per-channel
 * pointers when they are set and an interleaved frame array otherwise.
 */
#include "core/HostAudio.h"

#include "core/VectorArithmetic.h"

namespace tarvo {

void copyFromHost(const HostInput& source, int64_t from, Signal32& destination, int32_t at, int32_t count) {
    const int32_t channels = source.numChannels;
    for (int32_t c = 0; c < channels; ++c) {
        float* target = destination.getChannelPointer(c) + at;
        if (source.channels) {
            copyFloats(source.channels[c] + from, target, count);
            continue;
        }
        // Interleaved sample (i, c) sits at frames[i * channels + c]; with 2 channels, from = 3
        // and c = 1, the first read is frames[7], then every second float.
        const float* frame = source.frames + from * channels + c;
        for (int32_t i = 0; i < count; ++i, frame += channels) target[i] = *frame;
    }
}

void copyToHost(const Signal32& source, int32_t at, const HostOutput& destination, int64_t to, int32_t count) {
    const int32_t channels = destination.numChannels;
    for (int32_t c = 0; c < channels; ++c) {
        const float* samples = source.channel(c) + at;
        if (destination.channels) {
            copyFloats(samples, destination.channels[c] + to, count);
            continue;
        }
        float* frame = destination.frames + to * channels + c;
        for (int32_t i = 0; i < count; ++i, frame += channels) *frame = samples[i];
    }
}

}  // namespace tarvo
