#pragma once

#include <cstdint>
#include <memory>

#include "nn/BaseLayer.h"

namespace tarvo {

// Type codes of the layer records in a model file.
enum class LayerType : int16_t {
    Input = 0,
    Output = 1,
    Conv = 2,
    TransposedConv = 3,
    ReLU = 4,
    ELU = 5,
    Sigmoid = 6,
    Norm = 7,
    Concat = 9,
    LeakyReLU = 12,
    Dense = 14,
    SeparableChannelConv = 15,
    PreNorm = 16,
    Softplus = 17,
    Arithmetic = 18,
    SelfAttention = 19,
    HardSigmoid = 20,
    FrequencyRescale = 22,
    ARPreNorm = 23,
};

// Builds one layer from its record: reads the connection part and the body at the stream's position.
using LayerFactory = std::shared_ptr<BaseLayer<float>> (*)(LayerMap& layers, const InputStreamPtr& stream,
                                                          int32_t version);

template <typename Layer>
std::shared_ptr<BaseLayer<float>> makeLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version) {
    return std::make_shared<Layer>(layers, stream, version);
}

// Each layer class registers itself from its own source file, at load time. Returns true.
bool registerLayerFactory(LayerType type, LayerFactory factory);

// The factory for a type code of the file, or null for codes that name no record class (Input and Output
// included).
LayerFactory findLayerFactory(int32_t typeCode);

}  // namespace tarvo
