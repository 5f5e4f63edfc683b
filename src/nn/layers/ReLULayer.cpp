/*
 * Applies max(x, 0) to every element of each incoming tensor and emits the result whole, in the
 * input's shape; a static registration ties the layer to LayerType::ReLU.
 */
#include "nn/layers/ReLULayer.h"

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"

namespace tarvo {

template <typename T>
ReLULayer<T>::ReLULayer(LayerMap& layers, const InputStreamPtr& stream, int32_t)
    : BaseLayer<T>(layers, stream) {}

template <typename T>
bool ReLULayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    // Reshaped on every call, so inputs of any shape pass through.
    output.setShape(input.shape);
    const int32_t n = input.numElements();
    maxZero(input.values(), output.mutableValues(), 0.0f, n);
    return this->emit(output);
}

// One pass.
template <typename T>
FrameFlow ReLULayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    return elementwiseFlow(inputs, cost, 1);
}

template <typename T>
void ReLULayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareWholeFrames(inputs, timing, {&output});
}

template class ReLULayer<float>;

namespace {
// Runs at static initialisation; nothing reads the flag itself.
[[maybe_unused]] const bool registered = registerLayerFactory(LayerType::ReLU, makeLayer<ReLULayer<float>>);
}  // namespace

}  // namespace tarvo
