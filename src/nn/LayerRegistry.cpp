/*
 * Keeps a table from model file type codes to the factories that build each layer kind, plus a
 * fixed estimate of the bytes each kind's objects take. Layer sources add their factory through
 * registerLayerFactory, and the loader looks codes up with findLayerFactory.
 */
#include "nn/LayerRegistry.h"

#include <map>

namespace tarvo {

namespace {

// A function-local static is built on first use, so registrations made from other files' static
// initialisers work whatever order those run in.
std::map<int32_t, LayerFactory>& factories() {
    static std::map<int32_t, LayerFactory> table;
    return table;
}

}  // namespace

bool registerLayerFactory(LayerType type, LayerFactory factory) {
    // Registering a type again replaces the factory stored before.
    factories()[static_cast<int32_t>(type)] = factory;
    return true;
}

LayerFactory findLayerFactory(int32_t typeCode) {
    // Input and Output are refused before the lookup, so a factory registered for them is never
    // returned.
    if (typeCode == static_cast<int32_t>(LayerType::Input) || typeCode == static_cast<int32_t>(LayerType::Output))
        return nullptr;
    const auto found = factories().find(typeCode);
    return found == factories().end() ? nullptr : found->second;
}

int64_t layerObjectBytes(int32_t typeCode) {
    switch (static_cast<LayerType>(typeCode)) {
        case LayerType::Conv: return 672;
        case LayerType::TransposedConv: return 928;
        case LayerType::ReLU: return 336;
        case LayerType::ELU: return 368;
        case LayerType::Sigmoid: return 368;
        case LayerType::Norm: return 416;
        case LayerType::Concat: return 608;
        case LayerType::LeakyReLU: return 368;
        case LayerType::Dense: return 416;
        case LayerType::SeparableChannelConv: return 544;
        case LayerType::PreNorm: return 416;
        case LayerType::Softplus: return 336;
        case LayerType::Arithmetic: return 608;
        case LayerType::SelfAttention: return 608;
        case LayerType::HardSigmoid: return 368;
        case LayerType::FrequencyRescale: return 608;
        case LayerType::ARPreNorm: return 352;
        case LayerType::Input:
        case LayerType::Output: break;
    }
    // Input and Output, which name no record class, reach here and count 0.
    return 0;
}

}  // namespace tarvo
