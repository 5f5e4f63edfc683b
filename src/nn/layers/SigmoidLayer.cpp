#include "nn/layers/SigmoidLayer.h"

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"

namespace tarvo {

template <typename T>
SigmoidLayer<T>::SigmoidLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t)
    : BaseLayer<T>(layers, stream) {}

template <typename T>
bool SigmoidLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    output.setShape(input.shape);
    temp.setShape(input.shape);
    const int32_t n = input.numElements();
    float* out = output.mutableValues();
    float* tmp = temp.mutableValues();
    // The clamp keeps exp finite, so e / (e + 1) never becomes inf / inf.
    clampFloats(input.values(), out, -10.0f, 10.0f, n);
    expFloats(out, tmp, n);
    addConstant(tmp, 1.0f, out, n);
    divideFloats(out, tmp, out, n);  // tmp / out
    return this->emit(output);
}

// Four passes and an exp a value, through a temporary.
template <typename T>
FrameFlow SigmoidLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    return elementwiseFlow(inputs, cost, 4, kExpCost, 1);
}

template <typename T>
void SigmoidLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareWholeFrames(inputs, timing, {&output, &temp});
}

template class SigmoidLayer<float>;

namespace {
[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::Sigmoid, makeLayer<SigmoidLayer<float>>);
}  // namespace

}  // namespace tarvo
