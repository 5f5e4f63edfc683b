#include "nn/layers/PreNormLayer.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"
#include "nn/ModelLimits.h"
#include "nn/ReadTensor.h"

namespace tarvo {

namespace {

constexpr float kLevelFloor = 1e-12f;

float rootMeanSquare(const float* values, int32_t count) {
    if (count < 1) return 0.0f;
    return normL2(values, count) / std::sqrt(static_cast<float>(count));
}

}  // namespace

template <typename T>
PreNormLayer<T>::PreNormLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version)
    : BaseLayer<T>(layers, stream) {
    weights = readTensor(stream, version);
    ringLength = weights.shape.empty() ? 0 : weights.shape[0];
    if (ringLength < 1 || weights.values() == nullptr)
        throw std::invalid_argument("PreNormLayer: the weights are empty");
    if (ringLength > kMaxLayerStateElements) throw std::length_error("PreNormLayer: ring too long");
    frameCounter = 0;
}

// The ring of levels is made only for frames that reach the layer.
template <typename T>
void PreNormLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareRing();
    prepareWholeFrames(inputs, timing, {&output});
}

template <typename T>
void PreNormLayer<T>::prepareRing() {
    if (ring.data) return;
    ring = Tensor({ringLength});
    ring.zero();
}

template <typename T>
float PreNormLayer<T>::smoothedLevel(int32_t position) const {
    // Weight i meets slot (position + i) mod K, split into the two unbroken stretches of the ring.
    const float* w = weights.values();
    const float* slots = ring.values();
    const float d1 = dotProduct(w, slots + position, ringLength - position);
    const float d2 = dotProduct(w + (ringLength - position), slots, position);
    return d2 + d1;
}

template <typename T>
void PreNormLayer<T>::advanceCounter() {
    // On overflow, restart past the first-frame value 0 at the same ring position.
    if (frameCounter == std::numeric_limits<int32_t>::max())
        frameCounter = ringLength + (frameCounter % ringLength + 1) % ringLength;
    else
        ++frameCounter;
}

template <typename T>
bool PreNormLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape shape = frameShapeOf(input, "PreNormLayer");
    output.setShape(input.shape);
    output.makeUnique();
    prepareRing();
    ring.makeUnique();
    const int32_t frameSize = shape.frames > 0 ? shape.frameSize() : 0;
    float* slots = ring.data->values;
    for (int32_t t = 0; t < shape.frames; ++t) {
        const float* in = input.values() + int64_t{t} * frameSize;
        const int32_t position = frameCounter % ringLength;
        const float level = rootMeanSquare(in, frameSize);
        if (frameCounter == 0)
            fillFloats(level, slots, ringLength);
        else
            slots[position] = level;
        const float scale = 1.0f / (smoothedLevel(position) + kLevelFloor);
        if (frameSize >= 1) multiplyConstant(in, scale, output.data->values + int64_t{t} * frameSize, frameSize);
        advanceCounter();
    }
    return this->emit(output);
}

template <typename T>
void PreNormLayer<T>::reset() {
    frameCounter = 0;
    if (ring.data) ring.zero();
}

namespace {

// A term of the smoothed level: one sum runs over the whole ring in order, each term waiting on the one
// before (BM_CostCalibration/WorkingSet/PreNorm...: 20 to 23 units a term from a core's caches).
constexpr int64_t kLevelTermCost = 20;

}  // namespace

// A frame's level and its scaling are passes over it; the smoothed level reads the whole ring and every
// weight, a term each, however few values the frame has.
template <typename T>
FrameFlow PreNormLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty() || !inputs.front().passes()) return {};
    const FrameFlow& in = inputs.front();
    addElementwise(cost.perFrameIn, in, 2);
    cost.perFrameIn.addWork(cappedProduct(ringLength, kLevelTermCost));
    cost.perFrameIn.addReads(cappedProduct(ringLength, 2), ReadPattern::streamed);
    cost.perFrameIn.addWork(cappedProduct(2, kVectorCallCost));
    cost.addWeights(ringLength);
    cost.addState(ringLength);
    return in;
}

template class PreNormLayer<float>;

namespace {
[[maybe_unused]] const bool registered = registerLayerFactory(LayerType::PreNorm, makeLayer<PreNormLayer<float>>);
}  // namespace

}  // namespace tarvo
