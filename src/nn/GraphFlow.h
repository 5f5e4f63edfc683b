#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "nn/BaseLayer.h"
#include "nn/FrameFlow.h"

namespace tarvo {

// For each layer, the number of paths a flush it sends can take to layers that act on it.
using FlushPaths = std::unordered_map<const BaseLayer<float>*, int64_t>;

// Follows one pushed frame of shape `input` through the graph: `inFileOrder` holds every layer, each after
// the layers it reads from (the input layer first, the output layer last). Adds every layer's cost, and
// the flushes its frames can send, to `cost`; returns what reaches the last layer.
FrameFlow followFrame(const std::vector<BaseLayer<float>*>& inFileOrder, const FrameFlow& input,
                      const FlushPaths& flushPaths, FlowCost& cost);

}  // namespace tarvo
