#pragma once

#include <cstdint>

#include "core/Signal.h"

namespace tarvo {

// Audio in a caller's own memory, planar or interleaved, copied straight to or from the blocks that hold it
// inside, so that no block is made to the caller's block size.
template <typename T>
struct HostAudio {
    T* const* channels = nullptr;  // one array per channel, when set
    T* frames = nullptr;           // otherwise one array of sample frames, the channels interleaved
    int32_t numChannels = 0;
};

using HostInput = HostAudio<const float>;
using HostOutput = HostAudio<float>;

// Samples [from, from + count) of every channel of `source` into `destination` from sample `at` on.
void copyFromHost(const HostInput& source, int64_t from, Signal32& destination, int32_t at, int32_t count);
// Samples [at, at + count) of the first numChannels channels of `source` into `destination` from sample `to` on.
void copyToHost(const Signal32& source, int32_t at, const HostOutput& destination, int64_t to, int32_t count);

}  // namespace tarvo
