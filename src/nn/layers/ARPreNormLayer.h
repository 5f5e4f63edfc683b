#pragma once

#include <cstdint>
#include <vector>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo {

// Divides every whole frame by a level that follows the frame's root-mean-square value, smoothed with the
// attack coefficient while the value rises above the level and with the release coefficient otherwise.
template <typename T>
class ARPreNormLayer : public BaseLayer<T> {
public:
    ARPreNormLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;
    void reset() override;

    // The coefficients weigh the old level, not the new value: near 1 keeps the level slow.
    float attack = 0.0f;
    float release = 0.0f;
    float epsilon = 0.0f;
    Tensor output;
    float level = 0.0f;

private:
    void followLevel(float frameLevel);
    float frameScale() const;
};

extern template class ARPreNormLayer<float>;

}  // namespace tarvo
