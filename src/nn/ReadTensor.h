#pragma once

#include <cstdint>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo {

// Reads one tensor record at the stream's position. A record of rank 0 or without elements has no data;
// negative ranks or dimensions, an unknown storage byte, and data the file cannot hold fail the load.
Tensor readTensor(const InputStreamPtr& stream, int32_t version);

// IEEE binary16 to float, where exponent 31 is an ordinary exponent (no infinities or NaNs).
float halfToFloat(uint16_t word);

}  // namespace tarvo
