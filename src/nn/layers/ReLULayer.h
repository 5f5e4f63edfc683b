#pragma once

#include <cstdint>

#include "nn/BaseLayer.h"

namespace tarvo {

// max(x, 0) of every element.
template <typename T>
class ReLULayer : public BaseLayer<T> {
public:
    ReLULayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;

    Tensor output;
};

extern template class ReLULayer<float>;

}  // namespace tarvo
