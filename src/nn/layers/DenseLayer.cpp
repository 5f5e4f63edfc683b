#include "nn/layers/DenseLayer.h"

#include <stdexcept>

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"
#include "nn/ReadTensor.h"
#include "nn/kernels/RowProducts.h"

namespace tarvo {

namespace {

bool isPresent(const Tensor& tensor) {
    return !tensor.shape.empty() && tensor.numElements() != 0;
}

}  // namespace

template <typename T>
DenseLayer<T>::DenseLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version)
    : BaseLayer<T>(layers, stream) {
    weights = readTensor(stream, version);
    bias = readTensor(stream, version);
    if (!isPresent(weights)) throw std::invalid_argument("DenseLayer: the weights are empty");
}

template <typename T>
void DenseLayer<T>::checkFrameShape(const FrameShape& shape, bool hasBias) const {
    const int64_t rowValues = int64_t{shape.rows} * shape.columns;
    if (rowValues * shape.rows > weights.numElements())
        throw std::invalid_argument("DenseLayer: more rows or channels than the weights cover");
    if (hasBias && rowValues > bias.numElements())
        throw std::invalid_argument("DenseLayer: more rows or channels than the bias covers");
}

template <typename T>
bool DenseLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape shape = frameShapeOf(input, "DenseLayer");
    output.setShape(input.shape);
    output.zero();
    const bool hasBias = isPresent(bias);
    if (input.numElements() > 0) {
        checkFrameShape(shape, hasBias);
        const int64_t a = shape.rows;
        const int32_t b = shape.columns;
        const int32_t frameSize = shape.frameSize();
        const float* w = weights.values();
        for (int64_t t = 0; t < shape.frames; ++t) {
            const float* in = input.values() + t * frameSize;
            float* out = output.data->values + t * frameSize;
            // Row i adds in[j] × weights[i][j] for j = 0, 1, ... in turn, one fused multiply-add per term. The
            // weights are read in file order, each once per frame, so they need no other layout.
            kernels::addDenseRows(in, w, out, static_cast<int32_t>(a), b);
            if (hasBias) addFloats(bias.values(), out, out, frameSize);
        }
    }
    return this->emit(output);
}

namespace {

// The kernel steps through the channels a vector of up to kDenseLanes at a time, for every pair of an
// output and an input row: a channel or two take a whole step each (a masked load and multiply-add), so
// narrow frames cost far more per weight than wide ones (BM_CostCalibration/Dense: 48 to 56 units a step
// on one channel).
constexpr int64_t kDenseLanes = 16;
constexpr int64_t kDenseStepCost = 56;
// Its weights are read in file order, one run the prefetchers follow (ReadPattern::inOrder;
// BM_CostCalibration/Dense/R256xC64 and /R704xC32, whose weights lie past a core's caches).

}  // namespace

// Every output row adds every input row of its channel.
template <typename T>
FrameFlow DenseLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty() || !inputs.front().passes()) return {};
    const FrameFlow& in = inputs.front();
    if (cappedProduct(in.values(), in.rows) > weights.numElements()) return {};
    // Each weight is read once a frame, in file order, by a vector step per row pair and run of lanes; the
    // output is zeroed, and the bias added.
    const int64_t weightsRead = cappedProduct(in.values(), in.rows);
    const int64_t steps = cappedProduct(in.rows, in.rows, ceilDivide(in.columns, kDenseLanes));
    cost.perFrameIn.addWork(cappedProduct(steps, kDenseStepCost));
    cost.perFrameIn.addReads(weightsRead, ReadPattern::inOrder);
    addFramePasses(cost.perFrameIn, in, isPresent(bias) ? 2 : 1);
    cost.perFrameIn.addWork(cappedProduct(isPresent(bias) ? 2 : 1, kVectorCallCost));
    cost.addWeights(cappedSum(weights.numElements(), isPresent(bias) ? bias.numElements() : 0));
    return in;
}

template <typename T>
void DenseLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    prepareWholeFrames(inputs, timing, {&output});
}

template class DenseLayer<float>;

namespace {
[[maybe_unused]] const bool registered = registerLayerFactory(LayerType::Dense, makeLayer<DenseLayer<float>>);
}  // namespace

}  // namespace tarvo
