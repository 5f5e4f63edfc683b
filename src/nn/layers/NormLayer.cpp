#include "nn/layers/NormLayer.h"

#include <cmath>
#include <stdexcept>

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"
#include "nn/ModelFileFormat.h"
#include "nn/ReadTensor.h"

namespace tarvo {

namespace {

constexpr float kLevelFloor = 1e-12f;

bool isPresent(const Tensor& tensor) {
    return !tensor.shape.empty() && tensor.numElements() != 0;
}

NormMode readMode(BinaryInputStream& stream) {
    const int32_t code = stream.readInt8();
    if (code != static_cast<int32_t>(NormMode::Affine) && code != static_cast<int32_t>(NormMode::Rms))
        throw std::invalid_argument("NormLayer: unknown mode");
    return static_cast<NormMode>(code);
}

}  // namespace

template <typename T>
NormLayer<T>::NormLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version)
    : BaseLayer<T>(layers, stream) {
    if (version >= kVersionNormMode) {
        mode = readMode(*stream);
        gain = readTensor(stream, version);
        bias = readTensor(stream, version);
    } else {
        // Older records carry no mode; they get the plain affine map of their gain and bias.
        bias = readTensor(stream, version);
        gain = readTensor(stream, version);
    }
    if (!isPresent(gain)) throw std::invalid_argument("NormLayer: the gain is empty");
}

template <typename T>
void NormLayer<T>::processRow(const float* in, float* out, int32_t columns, bool hasBias) const {
    if (mode == NormMode::Rms) {
        const float level = normL2(in, columns) / std::sqrt(static_cast<float>(columns));
        const float scale = 1.0f / (level + kLevelFloor);
        multiplyConstant(in, scale, out, columns);
        multiplyFloats(out, gain.values(), out, columns);
    } else {
        multiplyFloats(in, gain.values(), out, columns);
    }
    if (hasBias) addFloats(out, bias.values(), out, columns);
}

template <typename T>
bool NormLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape shape = frameShapeOf(input, "NormLayer");
    output.setShape(input.shape);
    output.makeUnique();
    const bool hasBias = isPresent(bias);
    if (input.numElements() > 0) {
        if (shape.columns > gain.numElements())
            throw std::invalid_argument("NormLayer: more channels than gain values");
        if (hasBias && shape.columns > bias.numElements())
            throw std::invalid_argument("NormLayer: more channels than bias values");
        const int64_t rowCount = int64_t{shape.frames} * shape.rows;
        const float* in = input.values();
        float* out = output.data->values;
        for (int64_t row = 0; row < rowCount; ++row)
            processRow(in + row * shape.columns, out + row * shape.columns, shape.columns, hasBias);
    }
    return this->emit(output);
}

// Vector calls row by row: the level of a row (Rms), its scaling, the gain, the bias; each a pass over the
// row. The first pass brings the row in; the others find it in a core's caches, at half a pass a value while
// rows fit them (NormAffine and NormRms on 16 rows of 1,024 channels). The gain and bias are read from the
// caches.
template <typename T>
FrameFlow NormLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty() || !inputs.front().passes()) return {};
    const FrameFlow& in = inputs.front();
    const bool hasBias = isPresent(bias);
    if (in.columns > gain.numElements() || (hasBias && in.columns > bias.numElements())) return {};
    const int64_t calls = (mode == NormMode::Rms ? 3 : 1) + (hasBias ? 1 : 0);
    addFramePasses(cost.perFrameIn, in, 1);
    const double rowPass = 0.5 * (1.0 + uncachedShare(in.columns));
    cost.perFrameIn.addWork(cappedScale(cappedProduct(in.values(), calls - 1, kValuePassCost), rowPass));
    cost.perFrameIn.addWork(cappedProduct(in.rows, calls, kVectorCallCost));
    cost.addWeights(cappedSum(gain.numElements(), hasBias ? bias.numElements() : 0));
    return in;
}

template <typename T>
void NormLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareWholeFrames(inputs, timing, {&output});
}

template class NormLayer<float>;

namespace {
[[maybe_unused]] const bool registered = registerLayerFactory(LayerType::Norm, makeLayer<NormLayer<float>>);
}  // namespace

}  // namespace tarvo
