#include "nn/BaseQueuedLayer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/VectorArithmetic.h"
#include "nn/ModelLimits.h"
#include "nn/ModelStream.h"

namespace tarvo {

template <typename T>
BaseQueuedLayer<T>::BaseQueuedLayer(LayerMap& layers, const InputStreamPtr& stream) {
    const int32_t count = stream->readInt16();
    for (int32_t i = 0; i < count; ++i) {
        BaseLayer<T>* input = layers.at(readModelString(*stream)).get();
        InputQueue*& queue = queueOf_[input];
        // A repeated input would leave its second queue empty for ever.
        if (queue != nullptr) throw std::invalid_argument("queued layer names one input twice");
        input->addConsumer(this);
        queue = &queues.emplace_back(InputQueue{{}, input});
        inputs.push_back(input);
    }
    emptyQueues_ = queues.size();
}

template <typename T>
bool BaseQueuedLayer<T>::process(const Tensor& input, const BaseLayer<T>* source) {
    const auto found = queueOf_.find(source);
    if (found == queueOf_.end()) return false;  // not one of our inputs: nothing to pair it with
    InputQueue* queue = found->second;
    // What each queue carries into a push only falls as the push combines frames, so it is checked once,
    // on the push's first frame.
    const bool pushStarts = push_ != pushesOnThisThread();
    if (pushStarts) {
        push_ = pushesOnThisThread();
        for (InputQueue& q : queues) q.atPushStart = q.pending.size();
        combinedThisPush_ = 0;
    }
    const FrameShape shape = frameShapeOf(input, "queued layer");
    frame.setShape({1, shape.rows, shape.columns});
    const int32_t frameSize = shape.frameSize();
    const bool wasEmpty = queue->pending.empty();
    for (int32_t i = 0; i < shape.frames; ++i) {
        frame.makeUnique();
        copyFloats(input.values() + int64_t{i} * frameSize, frame.data->values, frameSize);
        spareNodes_.append(queue->pending) = frame;
    }
    if (wasEmpty && !queue->pending.empty()) --emptyQueues_;
    const bool reached = drainQueues();
    if (pushStarts) requireHeldWithinLimits();
    return reached;
}

// Only once no queue is empty does it walk the queues, so a frame into a join of many inputs costs the
// same as into one of two, and the walks come once per combination.
template <typename T>
bool BaseQueuedLayer<T>::drainQueues() {
    if (emptyQueues_ > 0 || queues.empty()) return false;
    size_t ready = SIZE_MAX;
    for (const InputQueue& queue : queues) ready = std::min(ready, queue.pending.size());
    bool reached = false;
    combined_.resize(queues.size());
    for (size_t k = 0; k < ready; ++k) {
        size_t i = 0;
        for (InputQueue& queue : queues) {
            combined_[i++] = queue.pending.front();
            spareNodes_.recycleFront(queue.pending);
            if (queue.pending.empty()) ++emptyQueues_;
        }
        ++combinedThisPush_;
        reached = combine(combined_, inputs) || reached;
        for (Tensor& used : combined_) used.data = nullptr;  // the blocks go back once combined
    }
    return reached;
}

// Every combination takes the oldest frame of each queue, so the carried frames go first. A model whose
// branches keep the frame rates and delays it was loaded with stays within the limits; one that does not
// would queue without bound.
template <typename T>
void BaseQueuedLayer<T>::requireHeldWithinLimits() const {
    for (const InputQueue& queue : queues) {
        const size_t carried = queue.atPushStart > combinedThisPush_ ? queue.atPushStart - combinedThisPush_ : 0;
        if (carried > queue.heldLimit)
            throw std::runtime_error("queued layer: one input runs too far ahead of the others");
    }
}

template <typename T>
void BaseQueuedLayer<T>::setHeldFrameLimits(const std::vector<int64_t>& limits) {
    size_t i = 0;
    for (InputQueue& queue : queues)
        if (i < limits.size()) queue.heldLimit = static_cast<size_t>(std::max<int64_t>(limits[i++], 0));
}

namespace {

// Queueing a frame beyond its copy: a list node, and a visit per input up to kVisitedInputs (Arithmetic/Add32R1xC1
// against /Add8R1xC1 and /Add2R1xC1). The queues are walked once a combination, so past that a frame's share
// of the walks no longer grows with the inputs; instead the lines a frame waits on (its producer, its queue,
// its node and block) lie scattered over about kJoinInputFloats floats an input, from the last-level cache
// or memory once the inputs are thousands (Special/WideJoin4KReLUs, /WideJoin32KReLUs).
constexpr int64_t kQueuedFrameCost = 2048;
constexpr int64_t kQueueVisitCost = 256;
constexpr int64_t kVisitedInputs = 64;
constexpr int64_t kJoinInputFloats = 512;
constexpr int64_t kJoinFrameLines = 24;
// A float of a block fresh from the system. Blocks past the largest size the caches recycle come from the
// system every time, mapped afresh at worst, their pages faulting in as they are first written
// (kMappedFloatCost: the mapping, the faults and the unmapping; Arithmetic/Add2R1048576xC1 with the C
// library's heap mapping every such block). Frames past the core's caches beyond the kKeptBlocks of one size
// the caches keep come from the system's heap, their lines cold (kFreshFloatCost; Arithmetic/Add32R65536xC4,
// 191 blocks a push, against /Add8R65536xC4).
constexpr int64_t kMappedFloatCost = 640;
constexpr int64_t kFreshFloatCost = 64;
constexpr int64_t kKeptBlocks = 16;

}  // namespace

template <typename T>
int64_t BaseQueuedLayer<T>::freshBlockCost(int64_t floats, int64_t held) {
    const double tooLarge = freshBlockShare(floats);
    const double tooMany = uncachedShare(floats) *
                           std::max(0.0, 1.0 - static_cast<double>(kKeptBlocks) / static_cast<double>(std::max<int64_t>(held, 1)));
    const double perFloat = std::max(static_cast<double>(kMappedFloatCost) * tooLarge,
                                     static_cast<double>(kFreshFloatCost) * tooMany);
    return cappedScale(floats, perFloat);
}

template <typename T>
FrameFlow BaseQueuedLayer<T>::joinedFlow(const std::vector<FrameFlow>& arriving, FlowCost& cost, int32_t rows,
                                         int32_t columns, int64_t outPasses) const {
    if (arriving.empty()) return {};
    const auto inputs = static_cast<int64_t>(arriving.size());
    const int64_t visits = cappedProduct(std::min(inputs, kVisitedInputs), kQueueVisitCost);
    const int64_t waits = cappedScale(kJoinFrameLines, lineWaitCost(cappedProduct(inputs, kJoinInputFloats)));
    const int64_t queueing = cappedSum(kQueuedFrameCost, cappedSum(visits, waits));
    bool passes = true;
    for (const FrameFlow& input : arriving) {
        passes = passes && input.passes();
        addFramePasses(cost.perFrameIn, input, 1);
        // Copied into a block of its own, held with the other inputs' until they are combined.
        cost.perFrameIn.addWork(cappedSum(queueing, freshBlockCost(input.values(), static_cast<int64_t>(arriving.size()))));
    }
    const FrameFlow out{rows, columns};
    addFramePasses(cost.perFrameOut, out, outPasses);
    return passes && out.passes() ? out : FrameFlow{};
}

// The list nodes and blocks each queue may hold in a push (what it carries and what the push brings) wait
// from load, so that the first pushes take them as later pushes do.
template <typename T>
void BaseQueuedLayer<T>::prepare(const std::vector<FrameFlow>& arriving, const FrameTiming& timing) {
    combined_.resize(queues.size(), frameShapedTensor());
    int64_t largest = 0, nodes = 0;
    size_t i = 0;
    for (const InputQueue& queue : queues) {
        const int64_t frames = cappedSum(static_cast<int64_t>(queue.heldLimit), timing.burst);
        nodes = cappedSum(nodes, frames);
        if (i < arriving.size()) {
            largest = std::max(largest, arriving[i].values());
            reserveFrameBlocks(arriving[i].values(), frames);
        }
        ++i;
    }
    spareNodes_.reserve(static_cast<size_t>(std::min(nodes, kMaxPreparedNodes)), frameShapedTensor());
    if (largest > 0 && largest <= std::numeric_limits<int32_t>::max()) prepareFrames(frame, 1, 1, static_cast<int32_t>(largest));
}

template <typename T>
void BaseQueuedLayer<T>::reset() {
    for (InputQueue& queue : queues) {
        spareNodes_.recycleAll(queue.pending);
        queue.atPushStart = 0;
    }
    combinedThisPush_ = 0;
    emptyQueues_ = queues.size();
}

template class BaseQueuedLayer<float>;

}  // namespace tarvo
