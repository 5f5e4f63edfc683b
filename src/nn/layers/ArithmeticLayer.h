#pragma once

#include <cstdint>
#include <vector>

#include "nn/BaseQueuedLayer.h"

namespace tarvo {

// How each further input is folded into the running value acc.
enum class ArithmeticOperation : int32_t {
    Multiply = 0,  // acc * in
    Divide = 1,    // in / acc
    Add = 2,       // acc + in
    Subtract = 3,  // in - acc
};

// Combines one frame of each input element by element; the inputs share their shape. Codes outside the
// four operations pass the first input through.
template <typename T>
class ArithmeticLayer : public BaseQueuedLayer<T> {
public:
    ArithmeticLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool combine(std::vector<Tensor>& inputs, const std::vector<BaseLayer<T>*>& sources) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    int32_t operation = 0;
    Tensor output;
};

extern template class ArithmeticLayer<float>;

}  // namespace tarvo
