#pragma once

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

}  // namespace tarvo
