#pragma once

#include <cstdint>
#include <vector>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo {

// Divides every whole frame by a weighted sum of the root-mean-square values of this frame and the
// frames before it, kept in a ring of K slots.
template <typename T>
class PreNormLayer : public BaseLayer<T> {
public:
    PreNormLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;
    void reset() override;

    Tensor weights;  // weights[0] weighs the current frame, weights[K - 1] the previous one
    Tensor ring;     // [K] frame levels, slot = frame count modulo K
    Tensor output;
    int32_t frameCounter = 0;
    int32_t ringLength = 0;

private:
    float smoothedLevel(int32_t position) const;
    void advanceCounter();
    void prepareRing();
};

extern template class PreNormLayer<float>;

}  // namespace tarvo
