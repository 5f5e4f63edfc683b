#include "nn/layers/HardSigmoidLayer.h"

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"

namespace tarvo {

namespace {
constexpr float kSlope = 0.16666667f;  // the float nearest to 1/6
}  // namespace

template <typename T>
HardSigmoidLayer<T>::HardSigmoidLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t)
    : BaseLayer<T>(layers, stream) {}

template <typename T>
bool HardSigmoidLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    output.setShape(input.shape);
    temp.setShape(input.shape);
    const int32_t n = input.numElements();
    float* out = output.mutableValues();
    float* tmp = temp.mutableValues();
    // Two rounded steps, not a fused multiply-add, so that the results match bit for bit.
    multiplyConstant(input.values(), kSlope, out, n);
    addConstant(out, 0.5f, tmp, n);
    clampFloats(tmp, out, 0.0f, 1.0f, n);
    return this->emit(output);
}

// Three passes, through a temporary.
template <typename T>
FrameFlow HardSigmoidLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    return elementwiseFlow(inputs, cost, 3, 0, 1);
}

template <typename T>
void HardSigmoidLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareWholeFrames(inputs, timing, {&output, &temp});
}

template class HardSigmoidLayer<float>;

namespace {
[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::HardSigmoid, makeLayer<HardSigmoidLayer<float>>);
}  // namespace

}  // namespace tarvo
