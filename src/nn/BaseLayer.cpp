/*
 * Implements the layer graph's push path and the helpers around it. An input layer counts each
 * push on its thread and emits the caller's tensor depth first through every consumer's process,
 * which reports whether anything reached an output layer. Output layers collect tensors until
 * takeResultInto concatenates them along the frames and recycles the list nodes. Latency walks
 * only consumers that reach the output, memoized per (layer, scale) in a thread-local map that the
 * outermost LatencyQuery creates and deletes. The sizing helpers allocate and zero-fill tensors at
 * load so that pushes do not.
 */
#include "nn/BaseLayer.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_map>
#include <stdexcept>
#include <string>

#include "core/VectorArithmetic.h"
#include "nn/ModelLimits.h"
#include "nn/ModelStream.h"
#include "platform/Memory.h"

namespace tarvo {

namespace {
// Raised by InputLayer::process and read through pushesOnThisThread; thread_local, so each thread
// counts only its own pushes.
thread_local uint64_t pushCount = 0;

struct LayerScale {
    const void* layer;
    int scale;
    bool operator==(const LayerScale&) const = default;
};
struct LayerScaleHash {
    size_t operator()(const LayerScale& key) const {
        // The scale's hash is multiplied before the XOR so that keys for the same layer with
        // nearby scales spread apart instead of differing in a few low bits.
        return std::hash<const void*>{}(key.layer) ^ (std::hash<int>{}(key.scale) * 0x9E3779B97F4A7C15ull);
    }
};
// Null while no LatencyQuery is open on this thread; latencyOf then calls latencyFrames directly
// without memoizing.
thread_local std::unordered_map<LayerScale, int, LayerScaleHash>* latencyMemo = nullptr;
}  // namespace

// Only the first query on the thread finds the map null and owns it; nested queries reuse it, so
// an inner destructor leaves the outer answers in place.
LatencyQuery::LatencyQuery() : owns_(latencyMemo == nullptr) {
    if (owns_) latencyMemo = new std::unordered_map<LayerScale, int, LayerScaleHash>();
}

LatencyQuery::~LatencyQuery() {
    if (!owns_) return;
    delete latencyMemo;
    latencyMemo = nullptr;
}

uint64_t pushesOnThisThread() { return pushCount; }

FrameShape frameShapeOf(const Tensor& tensor, const char* layer) {
    if (tensor.shape.empty()) return {};
    if (tensor.shape.size() != 3)
        throw std::invalid_argument(std::string(layer) + ": expected a tensor of [frames, rows, columns]");
    const FrameShape shape{tensor.shape[0], tensor.shape[1], tensor.shape[2]};
    Tensor::elementCount(tensor.shape);  // refuses negative dimensions and sizes past 32 bits
    return shape;
}

void prepareFrames(Tensor& tensor, int64_t frames, int32_t rows, int32_t columns) {
    // A frame count of zero or less still yields one frame, for example frames = 0 gives [1, rows,
    // columns]; counts past int32 are cut to its maximum.
    const int64_t count = std::clamp<int64_t>(frames, 1, std::numeric_limits<int32_t>::max());
    tensor.setShape({static_cast<int32_t>(count), rows, columns});
    tensor.zero();
}

void reserveFrameBlocks(int64_t floats, int64_t count) {
    // Block sizes are passed in bytes as int32, so more than INT32_MAX / 4 floats is skipped. The
    // count is the smallest of the request, the node cap and the byte cap divided by the block
    // size.
    if (floats < 1 || floats > std::numeric_limits<int32_t>::max() / 4) return;
    const int64_t blocks = std::min({count, kMaxPreparedNodes, kMaxReservedFrameBytes / (floats * 4)});
    if (blocks > 0) platform::reserveSharedBlocks(static_cast<int32_t>(floats * 4), static_cast<int32_t>(blocks));
}

const Tensor& frameShapedTensor() {
    static const Tensor shaped = [] {
        Tensor tensor;
        // Three zero dimensions give the shape room for a graph frame while no data block is
        // attached.
        tensor.shape = {0, 0, 0};
        return tensor;
    }();
    return shaped;
}

void prepareWholeFrames(const std::vector<FrameFlow>& inputs, const FrameTiming& timing,
                        std::initializer_list<Tensor*> tensors) {
    if (inputs.empty()) return;
    // Every tensor takes the first input's rows and columns and timing.together frames.
    for (Tensor* tensor : tensors) prepareFrames(*tensor, timing.together, inputs.front().rows, inputs.front().columns);
}

template <typename T>
BaseLayer<T>::BaseLayer(LayerMap& layers, const InputStreamPtr& stream) {
    const std::string inputName = readModelString(*stream);
    layers.at(inputName)->addConsumer(this);
}

template <typename T>
bool BaseLayer<T>::process(const Tensor&, const BaseLayer*) {
    return false;
}

template <typename T>
void BaseLayer<T>::reset() {}

template <typename T>
int BaseLayer<T>::latencyFrames(int scale) {
    return consumersLatency(scale);
}

template <typename T>
int BaseLayer<T>::consumersLatency(int scale) const {
    int latency = 0;
    for (BaseLayer* consumer : consumers)
        if (consumer->reachesOutput) latency = std::max(latency, latencyOf(consumer, scale));
    return latency;
}

template <typename T>
int BaseLayer<T>::latencyOf(BaseLayer* consumer, int scale) {
    if (latencyMemo == nullptr) return consumer->latencyFrames(scale);
    const LayerScale key{consumer, scale};
    if (const auto found = latencyMemo->find(key); found != latencyMemo->end()) return found->second;
    const int latency = consumer->latencyFrames(scale);
    latencyMemo->emplace(key, latency);
    return latency;
}

template <typename T>
void BaseLayer<T>::flush() {
    // A consumer with no holders below it has nothing to release, so the flush stops there.
    for (BaseLayer* consumer : flushesListed ? flushConsumers : consumers)
        if (consumer->holdersBelow > 0) consumer->flush();
}

// The caller's tensor is handed on as it is.
template <typename T>
FrameFlow InputLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost&) const {
    return inputs.empty() || !inputs.front().passes() ? FrameFlow{} : inputs.front();
}

template <typename T>
bool BaseLayer<T>::emit(const Tensor& output) {
    bool reached = false;
    // process comes first in the expression, so every consumer runs even after an earlier one has
    // reached the output.
    for (BaseLayer* consumer : consumers) reached = consumer->process(output, this) || reached;
    return reached;
}

template <typename T>
void BaseLayer<T>::addConsumer(BaseLayer* consumer) {
    consumers.push_back(consumer);
    if (flushesListed) flushConsumers.push_back(consumer);
}

template <typename T>
bool InputLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    ++pushCount;
    return this->emit(input);
}

template <typename T>
bool OutputLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    // The list node comes from the spare nodes, and the input tensor is assigned into it.
    spareNodes_.append(results) = input;
    return true;
}

template <typename T>
void OutputLayer<T>::reset() {
    spareNodes_.recycleAll(results);
}

template <typename T>
void OutputLayer<T>::prepare(const std::vector<FrameFlow>&, const FrameTiming& timing) {
    spareNodes_.reserve(static_cast<size_t>(std::min<int64_t>(timing.burst, kMaxPreparedNodes)), frameShapedTensor());
}

// Every result is kept until it is taken, then copied into one tensor.
template <typename T>
FrameFlow OutputLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty() || !inputs.front().passes()) return {};
    // One pass over each incoming frame, plus its values counted as memory because results wait
    // until taken.
    addFramePasses(cost.perFrameIn, inputs.front(), 1);
    cost.perFrameIn.addMemory(inputs.front().values());
    return inputs.front();
}

template <typename T>
Tensor OutputLayer<T>::takeResult() {
    Tensor collected;
    takeResultInto(collected);
    return collected;
}

template <typename T>
void OutputLayer<T>::takeResultInto(Tensor& collected) {
    // Cleared first, so an empty result list leaves `collected` empty.
    collected.data = nullptr;
    collected.shape.clear();
    if (results.empty()) return;
    const FrameShape first = frameShapeOf(results.front(), "output");
    int64_t totalFrames = 0;
    for (const Tensor& result : results) {
        const FrameShape shape = frameShapeOf(result, "output");
        // Results with no frames skip the check and add nothing to the total.
        if (shape.frames > 0 && (shape.rows != first.rows || shape.columns != first.columns))
            throw std::invalid_argument("output: results of one push differ in rows or columns");
        totalFrames += shape.frames;
    }
    if (totalFrames > std::numeric_limits<int32_t>::max()) throw std::length_error("output: too many frames");
    collected.setShape({static_cast<int32_t>(totalFrames), first.rows, first.columns});
    int32_t offset = 0;
    for (const Tensor& result : results) {
        const int32_t count = result.numElements();
        // Offsets count elements, not frames: results of 2 and 3 frames of 4×5 give shape [5, 4,
        // 5] and copies at offsets 0 and 40.
        copyFloats(result.values(), collected.data->values + offset, count);
        offset += count;
    }
    // Returns the nodes to the spare pool so that later pushes reuse them instead of allocating.
    spareNodes_.recycleAll(results);
}

template class BaseLayer<float>;
template class InputLayer<float>;
template class OutputLayer<float>;

}  // namespace tarvo
