#pragma once

#include <cstdint>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo {

// Maps the a rows of every frame to a new a rows, each channel on its own: output row i is the sum over
// input rows j of row j × weights[i][j], plus an optional bias per row and channel.
template <typename T>
class DenseLayer : public BaseLayer<T> {
public:
    DenseLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    Tensor weights;  // [a][a][b] whatever shape the record gives: (i, j, c) at (i × a + j) × b + c
    Tensor bias;     // [a × b], (i, c) at i × b + c; empty when the record has none
    Tensor output;

private:
    void checkFrameShape(const FrameShape& shape, bool hasBias) const;
};

extern template class DenseLayer<float>;

}  // namespace tarvo
