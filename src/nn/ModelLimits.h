#pragma once

#include <algorithm>
#include <cstdint>

// Bounds that a model file must keep so that loading and running it stay within sane memory and time.
// Real models sit far below every one of them; a hostile file that goes past one fails the load.
namespace tarvo {

inline constexpr int32_t kMaxTensorElements = 536870911;    // 4 bytes each must fit a signed 32-bit size
inline constexpr int64_t kMaxHistoryValues = int64_t{1} << 22;  // complex values kept as input history
inline constexpr int64_t kMaxLayerStateElements = int64_t{1} << 26;  // floats of state one layer may allocate
inline constexpr int32_t kMaxGraphDepth = 1024;             // layers on the longest path (push recursion)
inline constexpr int64_t kMaxGraphPaths = int64_t{1} << 20; // distinct paths from the input (flush, latency)
inline constexpr int32_t kMaxQueuedFrames = 4096;           // frames one input of a joining layer may run ahead
// Floats of finished frames one layer may hold from push to push (a joining layer per input, a transposed
// convolution in its queue); fewer than kMaxQueuedFrames frames when they are large.
inline constexpr int64_t kMaxHeldValues = int64_t{1} << 22;
// What one frame pushed into a model may cost through its whole graph, counted at load from the header
// and the layer records: multiply-adds and values moved, and floats held at once (layer state, the frames
// of one push, held frames). A four-stem separator of 1,024 bins costs about a tenth of the work and a
// quarter of the memory, most of that what its joins may hold.
inline constexpr int64_t kMaxFrameWork = int64_t{1} << 29;
inline constexpr int64_t kMaxFrameMemory = int64_t{1} << 26;

// Frames of `frameValues` floats each that one layer may hold from push to push.
inline int64_t heldFrameLimit(int64_t frameValues) {
    return std::clamp<int64_t>(kMaxHeldValues / std::max<int64_t>(frameValues, 1), 1, kMaxQueuedFrames);
}

// Spectra a frame processor keeps waiting for the models: frames past the longest delay to the output that
// each of its queues may hold (bursts of a strided graph, models of different delays), and floats that one
// frame of every queue may take at once beyond that slack. A model that gives fewer or more frames than it
// takes runs into these after a bounded number of frames instead of growing a queue for as long as it runs.
inline constexpr int64_t kQueueSlackFrames = 64;
inline constexpr int64_t kMaxWaitingValues = int64_t{1} << 26;

// Frames each queue may hold when one frame of every queue takes `rowValues` floats: the delay plus the
// slack, fewer when that would hold more than kMaxWaitingValues, never fewer than the slack.
inline int64_t waitingFrameLimit(int64_t latencyFrames, int64_t rowValues) {
    const int64_t byMemory = kMaxWaitingValues / std::max<int64_t>(rowValues, 1);
    const int64_t wanted = std::clamp<int64_t>(latencyFrames, 0, kMaxWaitingValues) + kQueueSlackFrames;
    return std::max(kQueueSlackFrames, std::min(wanted, byMemory));
}

}  // namespace tarvo
