/*
 * Builds the leaky rectifier from a record holding one float, alpha, and computes it without
 * branches, as the positive part of each element plus alpha times its negative part.
 */
#include "nn/layers/LeakyReLULayer.h"

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"

namespace tarvo {

template <typename T>
LeakyReLULayer<T>::LeakyReLULayer(LayerMap& layers, const InputStreamPtr& stream, int32_t)
    : BaseLayer<T>(layers, stream), alpha(stream->readFloat()) {}

template <typename T>
bool LeakyReLULayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    output.setShape(input.shape);
    temp.setShape(input.shape);
    const int32_t n = input.numElements();
    const float* x = input.values();
    float* out = output.mutableValues();
    float* tmp = temp.mutableValues();
    // The positive part goes to output and the negative part to temp, then one multiply-add folds
    // in alpha; for x = -2 and alpha = 0.1, out = 0 and tmp = -2, so out becomes -0.2.
    maxZero(x, out, 0.0f, n);
    minZero(x, tmp, 0.0f, n);
    addProductConstant(tmp, alpha, out, n);
    return this->emit(output);
}

// Three passes, through a temporary.
template <typename T>
FrameFlow LeakyReLULayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    return elementwiseFlow(inputs, cost, 3, 0, 1);
}

template <typename T>
void LeakyReLULayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareWholeFrames(inputs, timing, {&output, &temp});
}

template class LeakyReLULayer<float>;

namespace {
[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::LeakyReLU, makeLayer<LeakyReLULayer<float>>);
}  // namespace

}  // namespace tarvo
