#include "nn/layers/ELULayer.h"

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"

namespace tarvo {

template <typename T>
ELULayer<T>::ELULayer(LayerMap& layers, const InputStreamPtr& stream, int32_t) : BaseLayer<T>(layers, stream) {}

template <typename T>
bool ELULayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    output.setShape(input.shape);
    temp.setShape(input.shape);
    const int32_t n = input.numElements();
    const float* x = input.values();
    float* out = output.mutableValues();
    float* tmp = temp.mutableValues();
    // Both branches are computed for every element and added: the unused one contributes exactly 0.
    minZero(x, out, 0.0f, n);
    expFloats(out, tmp, n);
    subtractConstant(tmp, 1.0f, out, n);
    maxZero(x, tmp, 0.0f, n);
    addFloats(tmp, out, out, n);
    return this->emit(output);
}

// Five passes and an exp a value, through a temporary.
template <typename T>
FrameFlow ELULayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    return elementwiseFlow(inputs, cost, 5, kExpCost, 1);
}

template <typename T>
void ELULayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareWholeFrames(inputs, timing, {&output, &temp});
}

template class ELULayer<float>;

namespace {
[[maybe_unused]] const bool registered = registerLayerFactory(LayerType::ELU, makeLayer<ELULayer<float>>);
}  // namespace

}  // namespace tarvo
