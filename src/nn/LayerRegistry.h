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

// Bytes a layer of the kind holds through operator new once the model is read, beyond its weights and what
// its frames make it allocate: the object, its entry in the layer map, its place in the graph the analysis
// walks and its one input's link; a joining layer's links are counted apart (kJoinLinkBytes each). As
// measured for each kind on the records of a model of every kind, rounded up (see
// tests/nn/LayerObjectsAllocationTest.cpp); 0 for codes that name no record class.
int64_t layerObjectBytes(int32_t typeCode);

// A joining layer's input: its queue, the entry that finds it, the link back and the slot the analysis
// keeps for it.
inline constexpr int64_t kJoinLinkBytes = 160;

}  // namespace tarvo
