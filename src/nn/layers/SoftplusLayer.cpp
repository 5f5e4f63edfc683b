#include "nn/layers/SoftplusLayer.h"

#include <cmath>

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"

namespace tarvo {

namespace {

// exp(x) overflows a float for x above about 88.7, where ln(exp(x) + 1) would come out as +inf although
// it equals x to float precision. Only such elements are touched, so every finite result stays as computed.
void replaceOverflowWithInput(const float* x, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (std::isinf(out[i]) && out[i] > 0.0f) out[i] = x[i];
}

}  // namespace

template <typename T>
SoftplusLayer<T>::SoftplusLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t)
    : BaseLayer<T>(layers, stream) {}

template <typename T>
bool SoftplusLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    output.setShape(input.shape);
    const int32_t n = input.numElements();
    float* out = output.mutableValues();
    expFloats(input.values(), out, n);
    addConstant(out, 1.0f, out, n);
    logFloats(out, out, n);
    replaceOverflowWithInput(input.values(), out, n);
    return this->emit(output);
}

// Three passes, an exp and a log a value, and a scan for overflow.
template <typename T>
FrameFlow SoftplusLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    return elementwiseFlow(inputs, cost, 4, kExpCost + kLogCost);
}

template <typename T>
void SoftplusLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareWholeFrames(inputs, timing, {&output});
}

template class SoftplusLayer<float>;

namespace {
[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::Softplus, makeLayer<SoftplusLayer<float>>);
}  // namespace

}  // namespace tarvo
