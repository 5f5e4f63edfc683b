/*
 * Names the file version at which each later field begins, the packing formats a file may name,
 * and whether its tensors are stored as 16-bit or 32-bit floats.
 */
#pragma once

#include <cstdint>

namespace tarvo {

// Oldest model file version read, and the versions that add fields.
inline constexpr int32_t kMinModelFileVersion = 4100;
inline constexpr int32_t kVersionFrameSize = 4101;
inline constexpr int32_t kVersionOutputNames = 4102;
inline constexpr int32_t kVersionAttentionHistory = 4103;
inline constexpr int32_t kVersionTransposedConvChannels = 4104;
inline constexpr int32_t kVersionTensorStorage = 4105;
inline constexpr int32_t kVersionNormMode = 4106;

enum PackingFormat : int32_t {
    Magnitude = 1,
    SplitRectified = 2,
    RealImaginary = 4,
    SplitHistory = 5,
    BandedRealImaginary = 6,
};

enum class TensorStorage : uint8_t { Float16 = 0, Float32 = 1 };

}  // namespace tarvo
