#include "nn/layers/ConcatLayer.h"

#include <limits>
#include <stdexcept>

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"

namespace tarvo {

namespace {

// Shapes of the frames to join, checked before anything is copied so that a mismatch cannot read past a
// frame's rows. Returns the total column count.
int32_t checkedColumnCount(const std::vector<Tensor>& inputs, int32_t rows) {
    int64_t columns = 0;
    for (const Tensor& input : inputs) {
        const FrameShape shape = frameShapeOf(input, "ConcatLayer");
        if (shape.frames != 1) throw std::invalid_argument("ConcatLayer: expected single frames");
        if (shape.rows != rows) throw std::invalid_argument("ConcatLayer: inputs differ in row count");
        columns += shape.columns;
    }
    if (columns > std::numeric_limits<int32_t>::max()) throw std::length_error("ConcatLayer: too many columns");
    return static_cast<int32_t>(columns);
}

// Work of writing each input's rows into the combined frame of `values` values: a pass while it stays in the
// caches; past them, every cache line (16 floats) a run touches, as each input's pass over the frame
// brings in lines the other inputs fill too (Concat/32InputsR65536xC4 against /32InputsR1024xC16).
int64_t runsWriteCost(const std::vector<FrameFlow>& inputs, int64_t values) {
    const double share = uncachedShare(values);
    int64_t work = 0;
    for (const FrameFlow& input : inputs) {
        const int64_t lines = ceilDivide(input.columns, 16) * 16;
        const double perRow = static_cast<double>(input.columns) + static_cast<double>(lines - input.columns) * share;
        work = cappedSum(work, cappedScale(cappedProduct(input.rows, kValuePassCost), perRow));
    }
    return work;
}

}  // namespace

template <typename T>
ConcatLayer<T>::ConcatLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t)
    : BaseQueuedLayer<T>(layers, stream) {}

template <typename T>
bool ConcatLayer<T>::combine(std::vector<Tensor>& inputs, const std::vector<BaseLayer<T>*>&) {
    if (inputs.empty()) return false;
    const int32_t rows = frameShapeOf(inputs[0], "ConcatLayer").rows;
    const int32_t columns = checkedColumnCount(inputs, rows);
    output.setShape({1, rows, columns});
    float* out = output.mutableValues();
    int32_t offset = 0;
    for (const Tensor& input : inputs) {
        const int32_t width = frameShapeOf(input, "ConcatLayer").columns;
        if (width == 0) continue;
        const float* in = input.values();
        for (int32_t r = 0; r < rows; ++r)
            copyFloats(in + int64_t{r} * width, out + int64_t{r} * columns + offset, width);
        offset += width;
    }
    return this->emit(output);
}

// Queued and combined as every joining layer is; each input's rows are copied one vector call a row, so the
// combined frame is written once, as one interleaved run per input.
template <typename T>
FrameFlow ConcatLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty()) return {};
    int64_t columns = 0;
    for (const FrameFlow& input : inputs) {
        if (input.rows != inputs.front().rows) return {};  // refused at the first combination
        columns += input.columns;
    }
    if (columns > std::numeric_limits<int32_t>::max()) return {};
    const auto count = static_cast<int64_t>(inputs.size());
    const int32_t rows = inputs.front().rows;
    cost.perFrameOut.addWork(cappedProduct(rows, count, kVectorCallCost));
    cost.perFrameOut.addWork(runsWriteCost(inputs, cappedProduct(rows, columns)));
    return this->joinedFlow(inputs, cost, rows, static_cast<int32_t>(columns), 0);
}

template <typename T>
void ConcatLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    BaseQueuedLayer<T>::prepare(inputs, timing);
    int64_t columns = 0;
    for (const FrameFlow& input : inputs) columns += input.columns;
    if (!inputs.empty() && columns <= std::numeric_limits<int32_t>::max())
        prepareFrames(output, 1, inputs.front().rows, static_cast<int32_t>(columns));
}

template class ConcatLayer<float>;

namespace {
[[maybe_unused]] const bool registered = registerLayerFactory(LayerType::Concat, makeLayer<ConcatLayer<float>>);
}  // namespace

}  // namespace tarvo
