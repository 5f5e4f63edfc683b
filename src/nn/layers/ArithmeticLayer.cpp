#include "nn/layers/ArithmeticLayer.h"

#include <stdexcept>

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"

namespace tarvo {

namespace {

void foldInto(int32_t operation, const float* in, float* acc, int32_t count) {
    switch (static_cast<ArithmeticOperation>(operation)) {
    case ArithmeticOperation::Multiply:
        multiplyFloats(acc, in, acc, count);
        break;
    case ArithmeticOperation::Divide:
        divideFloats(acc, in, acc, count);  // in / acc
        break;
    case ArithmeticOperation::Add:
        addFloats(acc, in, acc, count);
        break;
    case ArithmeticOperation::Subtract:
        subtractFloats(acc, in, acc, count);  // in - acc
        break;
    default:
        break;
    }
}

// A value divided beyond the pass: the division goes a value at a time, as it watches for a zero divisor
// (Arithmetic/Divide2R16384xC1 and /Divide2R4096xC256 against their Multiply2).
constexpr int64_t kDivideValueCost = 48;

}  // namespace

template <typename T>
ArithmeticLayer<T>::ArithmeticLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t)
    : BaseQueuedLayer<T>(layers, stream), operation(stream->readInt8()) {}

template <typename T>
bool ArithmeticLayer<T>::combine(std::vector<Tensor>& inputs, const std::vector<BaseLayer<T>*>&) {
    if (inputs.empty()) return false;
    // The first frame's block is this combination's alone once it left its queue: it becomes the sum.
    output.shape = inputs[0].shape;
    output.data = std::move(inputs[0].data);
    output.makeUnique();
    const int32_t count = output.numElements();
    for (size_t k = 1; k < inputs.size(); ++k)
        if (inputs[k].numElements() != count)
            throw std::invalid_argument("ArithmeticLayer: inputs differ in element count");
    float* acc = output.mutableValues();
    for (size_t k = 1; k < inputs.size(); ++k) foldInto(operation, inputs[k].values(), acc, count);
    return this->emit(output);
}

// Queued and combined as every joining layer is: the first frame copied, each other folded in by a vector call.
template <typename T>
FrameFlow ArithmeticLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty()) return {};
    for (const FrameFlow& input : inputs)
        if (input.values() != inputs.front().values()) return {};  // refused at the first combination
    const auto count = static_cast<int64_t>(inputs.size());
    cost.perFrameOut.addWork(cappedProduct(count, kVectorCallCost));
    cost.perFrameOut.addWork(this->freshBlockCost(inputs.front().values(), 1));  // the first frame's copy
    if (static_cast<ArithmeticOperation>(operation) == ArithmeticOperation::Divide)
        cost.perFrameOut.addWork(cappedProduct(inputs.front().values(), count - 1, kDivideValueCost));
    return this->joinedFlow(inputs, cost, inputs.front().rows, inputs.front().columns, count);
}

// The sum takes the first frame's block, so only its shape needs room.
template <typename T>
void ArithmeticLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    BaseQueuedLayer<T>::prepare(inputs, timing);
    if (!output.data) output = frameShapedTensor();
}

template class ArithmeticLayer<float>;

namespace {
[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::Arithmetic, makeLayer<ArithmeticLayer<float>>);
}  // namespace

}  // namespace tarvo
