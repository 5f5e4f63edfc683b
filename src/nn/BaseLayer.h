#pragma once

#include <cstdint>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/SpareNodes.h"
#include "core/Streams.h"
#include "core/Tensor.h"
#include "nn/FrameFlow.h"

namespace tarvo {

template <typename T>
class BaseLayer;

// Every layer of a model by name; owns the layers. Links between layers are plain pointers into it.
using LayerMap = std::map<std::string, std::shared_ptr<BaseLayer<float>>>;
using InputStreamPtr = std::shared_ptr<BinaryInputStream>;

// A node of the layer graph. Tensors inside the graph are [frames, rows, columns]; a push runs depth first
// on the caller's thread, and layers keep state from push to push.
template <typename T>
class BaseLayer {
public:
    BaseLayer() = default;
    // Reads the single-input connection (one layer name) and registers this layer as that layer's consumer.
    BaseLayer(LayerMap& layers, const InputStreamPtr& stream);
    virtual ~BaseLayer() = default;
    BaseLayer(const BaseLayer&) = delete;
    BaseLayer& operator=(const BaseLayer&) = delete;

    // True when something reached the output layer during this call.
    virtual bool process(const Tensor& input, const BaseLayer* source);
    virtual void reset();
    // scale: model input frames that one frame at this point of the graph stands for.
    virtual int latencyFrames(int scale);
    virtual void flush();

    // True for layers whose flush does more than pass it on (they release held frames).
    virtual bool actsOnFlush() const { return false; }
    // Which frames the layer answers with a flush instead of a frame: that share of them for good, and every
    // one of the first few.
    virtual FlushSending flushSending() const { return {}; }
    // The shape of the frames this layer hands on when frames of `inputs` (one shape per input, in input
    // order) reach it, adding what handling them costs per frame in and out and what it keeps: the work of
    // its code, and as memory its weights as they sit after load and everything it allocates for frames.
    // Every kind declares its own, so that none is counted by another's rule. A layer that would refuse such
    // frames hands nothing on.
    virtual FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const = 0;
    // How the layer moves frames in time; the root rule is one frame out for each frame in, at once.
    virtual TimeStep timeStep() const { return {}; }
    // Frames the layer may hold back from push to push (per input for a joining layer), as the graph's
    // timing makes it hold them plus a little slack; set once at load. A layer asked to hold more raises.
    virtual void setHeldFrameLimits(const std::vector<int64_t>& limits) { (void)limits; }
    // Called at load, once the frames of `inputs` (as flow() takes them) coming with `timing` are accepted:
    // allocates, packs and zero-fills everything those frames need, so that no push allocates or first touches
    // state. A layer whose frame shape is already fixed by frames it took keeps it. Layers that frames never
    // reach are never prepared and hold nothing but their records.
    virtual void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
        (void)inputs;
        (void)timing;
    }

    bool emit(const Tensor& output);
    void addConsumer(BaseLayer* consumer);
    // consumer->latencyFrames(scale), answered once per (consumer, scale) while a LatencyQuery is open:
    // graphs whose branches join again would otherwise be walked once per path.
    static int latencyOf(BaseLayer* consumer, int scale);
    // The largest latencyOf over the consumers that reach the output, 0 when none does.
    int consumersLatency(int scale) const;

    std::vector<BaseLayer*> consumers;  // not owned, in registration order
    // The consumers through which a flush can reach a layer that acts on flushes, in registration order, when
    // flushesListed: set by the model when it is read, so that a flush skips wide fan-outs that never hold.
    // Until then every consumer is tried; one added after that is listed too.
    std::vector<BaseLayer*> flushConsumers;
    // Layers that act on flushes and hold frames right now, among this one and those its frames reach. A
    // flush is passed only to consumers with some: elsewhere it would find nothing to release, and through
    // joined branches it would multiply. The model starts it at 0 when it is read; a layer added by hand
    // after that keeps 1 and takes every flush.
    int64_t holdersBelow = 1;
    // For a layer that acts on flushes: the layers its frames come through, itself included, whose
    // holdersBelow count it while it holds frames. Set by the model when it is read.
    std::vector<BaseLayer*> reachedFrom;
    // Whether frames from this layer can reach the model's output layer. The model sets it when it is read;
    // a branch that ends elsewhere delays nothing the caller receives, so latency leaves it out.
    bool reachesOutput = true;
    bool flushesListed = false;
};

// While it lives, latency queries on this thread answer each (layer, scale) once.
class LatencyQuery {
public:
    LatencyQuery();
    ~LatencyQuery();
    LatencyQuery(const LatencyQuery&) = delete;
    LatencyQuery& operator=(const LatencyQuery&) = delete;

private:
    bool owns_ = false;  // an inner query shares the outer one's answers
};

template <typename T>
class InputLayer : public BaseLayer<T> {
public:
    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
};

template <typename T>
class OutputLayer : public BaseLayer<T> {
public:
    using BaseLayer<T>::BaseLayer;

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    void reset() override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    TimeStep timeStep() const override { return {.handling = FrameHandling::queued}; }
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;
    // Everything collected since the last call, concatenated along the frames; empty when nothing came.
    Tensor takeResult();
    // The same into `collected`, whose shape keeps its storage: taken every frame, it allocates no shape.
    void takeResultInto(Tensor& collected);

    std::list<Tensor> results;

private:
    SpareNodes<Tensor> spareNodes_;
};

// Frame count, rows and columns of a graph tensor; all 0 for an empty shape. Throws std::invalid_argument
// for any other rank than 0 or 3.
struct FrameShape {
    int32_t frames = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t frameSize() const { return rows * columns; }
};
FrameShape frameShapeOf(const Tensor& tensor, const char* layer);

// Sizes `tensor` as [frames][rows][columns] (at least one frame) and zero-fills it, so that a push neither
// allocates it nor touches its pages first.
void prepareFrames(Tensor& tensor, int64_t frames, int32_t rows, int32_t columns);
// Sees that `count` blocks of `floats` each wait in the shared lists (as many as the lists keep), for a queue
// that takes a block a frame: its first pushes then find them there instead of asking the system.
void reserveFrameBlocks(int64_t floats, int64_t count);
// A tensor with no block and room for the shape of a graph frame: what queues keep their spare nodes as.
const Tensor& frameShapedTensor();
// Each tensor sized and zero-filled for a whole tensor of the frames that reach an element-wise layer.
void prepareWholeFrames(const std::vector<FrameFlow>& inputs, const FrameTiming& timing,
                        std::initializer_list<Tensor*> tensors);

// Pushes into input layers made so far on the calling thread: a push runs entirely on one thread, so a
// change of this number tells a layer that a new push has begun.
uint64_t pushesOnThisThread();

extern template class BaseLayer<float>;
extern template class InputLayer<float>;
extern template class OutputLayer<float>;

}  // namespace tarvo
