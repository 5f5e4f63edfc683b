#include "nn/LayerRegistry.h"

#include <map>

namespace tarvo {

namespace {

std::map<int32_t, LayerFactory>& factories() {
    static std::map<int32_t, LayerFactory> table;
    return table;
}

}  // namespace

bool registerLayerFactory(LayerType type, LayerFactory factory) {
    factories()[static_cast<int32_t>(type)] = factory;
    return true;
}

LayerFactory findLayerFactory(int32_t typeCode) {
    if (typeCode == static_cast<int32_t>(LayerType::Input) || typeCode == static_cast<int32_t>(LayerType::Output))
        return nullptr;
    const auto found = factories().find(typeCode);
    return found == factories().end() ? nullptr : found->second;
}

}  // namespace tarvo
