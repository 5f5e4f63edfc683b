#include "nn/layers/ARPreNormLayer.h"

#include <cmath>

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"

namespace tarvo {

template <typename T>
ARPreNormLayer<T>::ARPreNormLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t)
    : BaseLayer<T>(layers, stream) {
    attack = stream->readFloat();
    release = stream->readFloat();
    epsilon = stream->readFloat();
    level = 0.0f;
}

template <typename T>
void ARPreNormLayer<T>::followLevel(float frameLevel) {
    // A NaN frame level fails the comparison and takes the release coefficient.
    const float g = frameLevel > level ? attack : release;
    const float t1 = 1.0f - g;
    const float t2 = g * level;
    const float t3 = t1 * frameLevel;
    level = t3 + t2;
}

template <typename T>
float ARPreNormLayer<T>::frameScale() const {
    const float scale = 1.0f / (level + epsilon);
    // A level of zero with no epsilon (silence from the start, or a release that decayed to nothing) would
    // turn the silent frame into 0 × inf = NaN; such a frame stays silent instead.
    return std::isinf(scale) ? 0.0f : scale;
}

template <typename T>
bool ARPreNormLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape shape = frameShapeOf(input, "ARPreNormLayer");
    output.setShape(input.shape);
    output.makeUnique();
    const int32_t frameSize = shape.frames > 0 ? shape.frameSize() : 0;
    for (int32_t t = 0; t < shape.frames; ++t) {
        const float* in = input.values() + int64_t{t} * frameSize;
        const float frameLevel = frameSize >= 1 ? normL2(in, frameSize) / std::sqrt(static_cast<float>(frameSize)) : 0.0f;
        followLevel(frameLevel);
        const float scale = frameScale();
        if (frameSize >= 1) multiplyConstant(in, scale, output.data->values + int64_t{t} * frameSize, frameSize);
    }
    return this->emit(output);
}

template <typename T>
void ARPreNormLayer<T>::reset() {
    output = Tensor();
    level = 0.0f;
}

// A frame's level and its scaling, each a pass over it.
template <typename T>
FrameFlow ARPreNormLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    return elementwiseFlow(inputs, cost, 2);
}

template <typename T>
void ARPreNormLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareWholeFrames(inputs, timing, {&output});
}

template class ARPreNormLayer<float>;

namespace {
[[maybe_unused]] const bool registered = registerLayerFactory(LayerType::ARPreNorm, makeLayer<ARPreNormLayer<float>>);
}  // namespace

}  // namespace tarvo
