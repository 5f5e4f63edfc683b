#include "nn/GraphFlow.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>

#include "nn/BaseQueuedLayer.h"
#include "nn/ModelLimits.h"

namespace tarvo {

namespace {

struct Arrival {
    const BaseLayer<float>* source = nullptr;
    FrameFlow shape;
    FrameTiming timing;
};
// What reaches one layer, one arrival per input in input order.
using Arrivals = std::span<const Arrival>;

const FrameTiming kNoFrames{.rate = {0, 1}, .burst = 0, .together = 0};

// A joining layer combines the k-th frames of its inputs once the last of them is in, so no sooner than the
// latest input's earliest.
FrameTiming timingIn(const Arrivals& in) {
    if (in.empty()) return kNoFrames;
    FrameTiming joined = in.front().timing;
    double earliest = joined.lead - joined.early;
    for (const Arrival& arrival : in) {
        if (!(arrival.timing.rate == joined.rate))
            throw std::length_error("branches that join run at different frame rates");
        joined.lead = std::max(joined.lead, arrival.timing.lead);
        earliest = std::max(earliest, arrival.timing.lead - arrival.timing.early);
        joined.burst = std::max(joined.burst, arrival.timing.burst);
        joined.together = std::max(joined.together, arrival.timing.together);
    }
    joined.early = joined.lead - earliest;
    return joined;
}

// `combined` of the frames in of one push are handed on (all of them, but where a joining layer waits for
// its slowest input).
FrameTiming timingOut(const FrameTiming& in, const TimeStep& step, int64_t combined) {
    if (in.rate.none() || step.silent) return kNoFrames;
    FrameTiming out;
    if (!in.rate.scaled(step.multiply, step.divide, kMaxRateTerm, out.rate))
        throw std::length_error("frame rate out of range");
    const double rateIn = in.rate.value(), rateOut = out.rate.value();
    out.lead = in.lead + static_cast<double>(step.skippedIn) / rateIn + static_cast<double>(step.droppedOut) / rateOut;
    out.early = in.early + static_cast<double>(step.multiply - 1) / rateOut;
    out.burst = cappedProduct((combined + step.divide - 1) / step.divide, step.multiply);
    out.together = step.handling == FrameHandling::whole ? std::min(in.together, out.burst) : 1;
    return out;
}

// Frames in whose memory (per frame in) a layer holds at once: a queue may hold the whole push, a layer that
// passes a tensor on whole holds its frames, and one that hands frames on one at a time holds one. What the
// queues of a joining layer hold is counted per input, with what they carry from push to push.
int64_t framesAliveIn(const FrameTiming& in, const TimeStep& step) {
    switch (step.handling) {
    case FrameHandling::whole:
        return in.together;
    case FrameHandling::oneByOne:
        return 1;
    case FrameHandling::queued:
        return in.burst;
    case FrameHandling::joined:
        break;
    }
    return 0;
}

// What each input of a joining layer holds from push to push: the frames that come while the latest
// branch catches up, the frames its own branch makes early, the one being combined, and the slack. An input
// whose frames come in the same push as the others' holds none. Within a push it holds those and the frames
// its own branch brings in it.
int64_t joinHold(const Arrival& arrival, const FrameTiming& joined) {
    const double waits = joined.lead - arrival.timing.lead + arrival.timing.early;
    if (waits <= 1e-9) return 0;
    return cappedSum(wholeFrames(waits * joined.rate.value()), 1 + kHeldFrameSlack);
}

// A joining layer combines in one push no more frames than any input brings in it with those it carries
// from earlier pushes; a layer of one input, every frame that comes.
int64_t combinedInOnePush(const Arrivals& in, const FrameTiming& joined) {
    int64_t frames = joined.burst;
    for (const Arrival& arrival : in)
        frames = std::min(frames, cappedSum(arrival.timing.burst, joinHold(arrival, joined)));
    return frames;
}

// A transposed convolution whose frames outrun the model's results, for the queue it may grow.
struct GrowingQueue {
    size_t hold = 0;  // its entry in GraphFlow::holds
    FrameFlow frame;
    double rate = 0.0;
};

// Tells what the layer may hold and returns the floats that takes. A frame a join takes waited behind those
// its input holds, which `waits` counts per frame in (see kHeldFrameLines).
int64_t addHolds(BaseLayer<float>& layer, bool joins, const Arrivals& in, const FrameTiming& timing,
                 const TimeStep& step, const Arrival& out, std::vector<HeldFrameLimits>& holds,
                 std::vector<GrowingQueue>& growing, FrameCost& waits) {
    if (joins) {
        HeldFrameLimits limits{&layer, {}};
        int64_t memory = 0;
        for (const Arrival& arrival : in) {
            const int64_t hold = joinHold(arrival, timing);
            const int64_t floats = heldFloats(cappedSum(hold, arrival.timing.burst), arrival.shape);
            memory = cappedSum(memory, floats);
            waits.addWork(cappedScale(kHeldFrameLines, lineWaitCost(floats)));
            // The slack alone guards the inputs that never wait, in case their frames come a push apart.
            limits.limits.push_back(std::max(hold, kHeldFrameSlack));
        }
        holds.push_back(std::move(limits));
        return memory;
    }
    if (step.multiply <= 1) return 0;
    // The frames one push brings in make `multiply` frames each, handed on one at a time.
    const int64_t held = cappedSum(cappedProduct(timing.burst, step.multiply), kHeldFrameSlack);
    growing.push_back({holds.size(), out.shape, out.timing.rate.value()});
    holds.push_back({&layer, {held}});
    return heldFloats(held, out.shape);
}

// Results that come faster than one per model frame leave the upsamplers that make them holding more every
// push: each may grow its queue to kMaxGrowingQueueFrames, or its share of the memory left, if that is less.
void growQueues(const std::vector<GrowingQueue>& growing, GraphFlow& flow, ModelCost& cost) {
    if (flow.timing.rate.value() <= 1.0 || growing.empty()) return;
    int64_t count = 0;
    for (const GrowingQueue& queue : growing) count += queue.rate > 1.0 ? 1 : 0;
    if (count == 0) return;
    const int64_t share = std::max<int64_t>(kMaxFrameMemory - cost.memory, 0) / count;
    for (const GrowingQueue& queue : growing) {
        if (queue.rate <= 1.0) continue;
        int64_t& limit = flow.holds[queue.hold].limits.front();
        const int64_t frames = std::min(kMaxGrowingQueueFrames, share / heldFloats(1, queue.frame));
        if (frames <= limit) continue;
        cost.memory = cappedSum(cost.memory, heldFloats(frames - limit, queue.frame));
        limit = frames;
    }
}

// A layer that acts on flushes tells the layers of its reachedFrom list whenever its queue turns empty or
// not, at most twice per frame it takes; the list takes a pointer (two floats) an entry.
void addHolderCounts(const BaseLayer<float>& layer, const FrameTiming& timing, ModelCost& cost) {
    const auto entries = static_cast<int64_t>(layer.reachedFrom.size());
    if (!layer.actsOnFlush() || entries == 0) return;
    cost.memory = cappedSum(cost.memory, cappedProduct(entries, 2));
    if (!timing.rate.none())
        cost.addFrames({cappedProduct(entries, kMemoryReadCost, 2), 0}, timing.rate.value(), timing.burst);
}

// A layer that sends flushes, and when the frames it takes come.
struct FlushSender {
    size_t layer = 0;
    FrameTiming timing;
};

// What a layer that acts on flushes can release: the frames it may hold after a drain, and those it finishes
// (its frames out) per model frame and in one push. A flush it answers releases at least one of them.
struct Releases {
    std::vector<int64_t> held;      // per layer of the graph; 0 for those that do not act on flushes
    std::vector<double> rate;
    std::vector<int64_t> burst;

    explicit Releases(size_t layers) : held(layers, 0), rate(layers, 0.0), burst(layers, 0) {}

    void finishes(size_t layer, const FrameTiming& out) {
        rate[layer] = out.rate.value();
        burst[layer] = out.burst;
    }
    void addHolds(const std::vector<HeldFrameLimits>& holds, const std::vector<size_t>& holdLayers) {
        for (size_t k = 0; k < holds.size(); ++k) {
            const HeldFrameLimits& hold = holds[k];
            if (!hold.layer->actsOnFlush() || hold.limits.empty()) continue;
            held[holdLayers[k]] = cappedSum(hold.limits.front(), hold.layer->timeStep().multiply);
        }
    }
};

// A look at a listed consumer reads a line of its object, as far from the core as the frame's reads.
int64_t flushCheckCost(int64_t workingSet) {
    const double line = static_cast<double>(kLineFloats) * readLevelCost(ReadPattern::scattered, workingSet);
    return std::max(kFlushCheckCost, static_cast<int64_t>(line));
}

// Each flush costs its sender a look at each consumer it lists. Past it, a flush passes a layer only on its
// way to one that holds frames, which then releases at least one: the layers it visits are no more than the
// frames released below times the longest path to them, nor more than walking every path each flush, and
// each layer visited looks at the consumers it lists. On average no more frames are released than are
// finished; in one push, no more than were held and finished in it.
void addFlushes(const FlowGraph& graph, const std::vector<FlushSender>& senders, const Releases& releases,
                ModelCost& cost) {
    const int64_t check = flushCheckCost(cost.workingSet);
    for (const FlushSender& sender : senders) {
        const FlushPaths& paths = graph.flushPaths(sender.layer);
        double finished = 0.0;
        int64_t inAPush = 0;
        for (const size_t holder : graph.holdersBelow(sender.layer)) {
            finished += releases.rate[holder];
            inAPush = cappedSum(inAPush, cappedSum(releases.held[holder], releases.burst[holder]));
        }
        const FlushSending sending = graph.layer(sender.layer).flushSending();
        const FrameTiming& timing = sender.timing;
        const double flushes = timing.rate.value() * sending.share;
        const int64_t flushesInAPush = sending.share > 0.0 ? timing.burst : std::min(timing.burst, sending.firstFrames);
        const int64_t sent = cappedSum(kFlushVisitCost, cappedProduct(paths.listed, check));
        const int64_t visit = cappedSum(kFlushVisitCost, cappedProduct(paths.widest, check));
        const double visits = std::min(flushes * static_cast<double>(paths.visits),
                                       finished * static_cast<double>(paths.longest));
        const int64_t pushVisits = std::min(cappedProduct(flushesInAPush, paths.visits),
                                            cappedProduct(inAPush, paths.longest));
        cost.work = cappedSum(cost.work, cappedSum(cappedScale(sent, flushes), cappedScale(visit, visits)));
        cost.pushWork = cappedSum(cost.pushWork, cappedSum(cappedProduct(sent, flushesInAPush),
                                                           cappedProduct(visit, pushVisits)));
    }
}

void shapesOf(const Arrivals& in, std::vector<FrameFlow>& shapes) {
    shapes.clear();
    for (const Arrival& arrival : in) shapes.push_back(arrival.shape);
}

// The layers' reads of what they keep, tallied as the walk goes and priced once the whole frame's reads are
// known: a layer's weights are read again a model frame later, after everything else the frame reads.
class ReadTally {
public:
    void add(const FrameCost& frame, double rate, int64_t burst) {
        for (size_t p = 0; p < kReadPatterns; ++p) {
            perModelFrame_[p] += static_cast<double>(frame.reads[p]) * rate;
            inBusiestPush_[p] = cappedSum(inBusiestPush_[p], cappedProduct(frame.reads[p], burst));
            if (!followedRuns(static_cast<ReadPattern>(p))) continue;
            runsPerModelFrame_ += static_cast<double>(frame.runs[p]) * rate;
            runsInBusiestPush_ = cappedSum(runsInBusiestPush_, cappedProduct(frame.runs[p], burst));
        }
        workingSet_ = cappedSum(workingSet_, frame.readFloats());
    }
    // Frames passed on, which share the caches with the reads.
    void addFrames(int64_t values) { workingSet_ = cappedSum(workingSet_, values); }

    void settle(ModelCost& cost) const {
        cost.workingSet = cappedSum(cost.workingSet, workingSet_);
        for (size_t p = 0; p < kReadPatterns; ++p) {
            const double perFloat = readLevelCost(static_cast<ReadPattern>(p), cost.workingSet);
            cost.work = cappedSum(cost.work, cappedScale(wholeFrames(perModelFrame_[p]), perFloat));
            cost.pushWork = cappedSum(cost.pushWork, cappedScale(inBusiestPush_[p], perFloat));
        }
        const double start = static_cast<double>(kRunStartLines) * lineWaitCost(cost.workingSet);
        cost.work = cappedSum(cost.work, cappedScale(wholeFrames(runsPerModelFrame_), start));
        cost.pushWork = cappedSum(cost.pushWork, cappedScale(runsInBusiestPush_, start));
    }

private:
    std::array<double, kReadPatterns> perModelFrame_{};
    std::array<int64_t, kReadPatterns> inBusiestPush_{};
    double runsPerModelFrame_ = 0.0;
    int64_t runsInBusiestPush_ = 0;
    int64_t workingSet_ = 0;
};

// Each link's key: the source's place and the consumer's.
uint64_t linkKey(size_t source, size_t consumer) { return (uint64_t{source} << 32) | uint64_t{consumer}; }

}  // namespace

FlowGraph::FlowGraph(const std::vector<BaseLayer<float>*>& inFileOrder, const FlushVisits& flushVisits)
    : layers_(inFileOrder), joins_(inFileOrder.size(), 0), firstInput_(inFileOrder.size() + 1, 0),
      firstOutput_(inFileOrder.size() + 1, 0), flushPaths_(inFileOrder.size()),
      sends_(inFileOrder.size(), 0), firstHolder_(inFileOrder.size() + 1, 0) {
    if (layers_.size() >= (size_t{1} << 32)) throw std::length_error("model graph: too many layers");
    LayerIndex index;
    index.reserve(layers_.size());
    for (size_t i = 0; i < layers_.size(); ++i) index.emplace(layers_[i], i);
    for (size_t i = 0; i < layers_.size(); ++i) {
        joins_[i] = dynamic_cast<const BaseQueuedLayer<float>*>(layers_[i]) != nullptr;
        const auto paths = flushVisits.find(layers_[i]);
        if (paths == flushVisits.end()) continue;
        flushPaths_[i] = paths->second;
        sends_[i] = layers_[i]->flushSending().any();
    }
    placeLinks(index);
    placeHolders(index);
}

// A joining layer has a slot for each input its record names, which stays without frames where that input
// is not walked before it; any other layer one for each link from a layer walked before it, in the order
// the walk hands them on.
void FlowGraph::placeLinks(const LayerIndex& index) {
    const size_t count = layers_.size();
    std::vector<size_t> consumerOf;  // each link's consumer, or count when the walk does not use it
    std::vector<size_t> filled(count, 0);
    for (size_t i = 0; i < count; ++i) {
        for (const BaseLayer<float>* consumer : layers_[i]->consumers) {
            const auto c = index.find(consumer);
            const bool used = c != index.end() && (joins_[c->second] || c->second > i);
            consumerOf.push_back(used ? c->second : count);
            if (used && !joins_[c->second]) ++filled[c->second];
        }
        firstOutput_[i + 1] = consumerOf.size();
    }
    std::unordered_map<uint64_t, size_t> joinSlots;
    for (size_t i = 0; i < count; ++i) {
        if (joins_[i]) filled[i] = static_cast<const BaseQueuedLayer<float>*>(layers_[i])->inputs.size();
        firstInput_[i + 1] = firstInput_[i] + filled[i];
    }
    slotSources_.assign(firstInput_[count], nullptr);
    for (size_t i = 0; i < count; ++i) {
        if (!joins_[i]) continue;
        const auto& inputs = static_cast<const BaseQueuedLayer<float>*>(layers_[i])->inputs;
        for (size_t k = 0; k < inputs.size(); ++k) {
            const size_t slot = firstInput_[i] + k;
            slotSources_[slot] = inputs[k];
            const auto source = index.find(inputs[k]);
            if (source != index.end()) joinSlots.emplace(linkKey(source->second, i), slot);
        }
    }
    outputSlots_.assign(consumerOf.size(), kNoSlot);
    std::fill(filled.begin(), filled.end(), 0);
    for (size_t i = 0; i < count; ++i) {
        for (size_t link = firstOutput_[i]; link < firstOutput_[i + 1]; ++link) {
            const size_t c = consumerOf[link];
            if (c == count) continue;
            if (joins_[c]) {
                const auto slot = joinSlots.find(linkKey(i, c));
                if (slot != joinSlots.end()) outputSlots_[link] = slot->second;
                continue;
            }
            outputSlots_[link] = firstInput_[c] + filled[c]++;
            slotSources_[outputSlots_[link]] = layers_[i];
        }
    }
}

// The layers acting on flushes below each layer that sends flushes to them: the inverse of their reachedFrom
// lists, kept for those layers alone.
void FlowGraph::placeHolders(const LayerIndex& index) {
    const size_t count = layers_.size();
    if (std::none_of(sends_.begin(), sends_.end(), [](char sends) { return sends != 0; })) return;
    std::vector<std::pair<size_t, size_t>> pairs;  // (layer above, holder)
    for (size_t h = 0; h < count; ++h) {
        if (!layers_[h]->actsOnFlush()) continue;
        for (const BaseLayer<float>* above : layers_[h]->reachedFrom) {
            const auto a = index.find(above);
            if (a != index.end() && sends_[a->second]) pairs.emplace_back(a->second, h);
        }
    }
    std::vector<size_t> filled(count, 0);
    for (const auto& [above, holder] : pairs) ++filled[above];
    for (size_t i = 0; i < count; ++i) firstHolder_[i + 1] = firstHolder_[i] + filled[i];
    holders_.assign(pairs.size(), 0);
    std::fill(filled.begin(), filled.end(), 0);
    for (const auto& [above, holder] : pairs) holders_[firstHolder_[above] + filled[above]++] = holder;
}

void ModelCost::addFrames(const FrameCost& perFrame, double rate, int64_t burst, int64_t alive) {
    work = cappedSum(work, cappedScale(perFrame.work, rate));
    pushWork = cappedSum(pushWork, cappedProduct(perFrame.work, burst));
    memory = cappedSum(memory, cappedProduct(perFrame.memory, std::min(alive, burst)));
}

GraphFlow followFrames(const FlowGraph& graph, const FrameFlow& input, int64_t burst, ModelCost& cost) {
    std::vector<Arrival> arrivals(graph.inputSlots());
    for (size_t slot = 0; slot < arrivals.size(); ++slot) arrivals[slot] = {graph.slotSource(slot), {}, kNoFrames};
    std::vector<GrowingQueue> growing;
    std::vector<HeldFrameLimits> holds;
    std::vector<size_t> holdLayers;  // each hold's layer
    std::vector<FlushSender> senders;
    Releases releases(graph.size());
    std::vector<LayerFrames> reached;
    std::vector<FrameFlow> shapes;
    ReadTally reads;
    Arrival out;
    for (size_t i = 0; i < graph.size(); ++i) {
        BaseLayer<float>& layer = graph.layer(i);
        if (i == 0) {
            out.shape = input;
            out.timing = FrameTiming{};
            out.timing.burst = burst;
            out.timing.together = burst;  // a push is one tensor of its frames
        } else {
            const Arrivals in(arrivals.data() + graph.firstInput(i), graph.endInput(i) - graph.firstInput(i));
            const FrameTiming timing = timingIn(in);
            const TimeStep step = layer.timeStep();
            out.shape = {};
            out.timing = timingOut(timing, step, combinedInOnePush(in, timing));
            if (!timing.rate.none()) {
                FlowCost own;
                shapesOf(in, shapes);
                out.shape = layer.flow(shapes, own);
                own.perFrameIn.addReads(kLayerVisitFloats, ReadPattern::scattered);
                if (out.shape.passes()) reached.push_back({&layer, shapes, timing});
                cost.addFrames(own.perFrameIn, timing.rate.value(), timing.burst, framesAliveIn(timing, step));
                cost.addFrames(own.perFrameOut, out.timing.rate.value(), out.timing.burst, out.timing.together);
                reads.add(own.perFrameIn, timing.rate.value(), timing.burst);
                reads.add(own.perFrameOut, out.timing.rate.value(), out.timing.burst);
                reads.addFrames(cappedProduct(out.shape.values(), out.timing.together));
                FrameCost waits;
                const int64_t held = addHolds(layer, graph.joins(i), in, timing, step, out, holds, growing, waits);
                cost.addFrames(waits, timing.rate.value(), timing.burst);
                holdLayers.resize(holds.size(), i);
                cost.memory = cappedSum(cost.memory, cappedSum(own.state, held));
                cost.weights = cappedSum(cost.weights, own.weights);
                if (graph.sendsFlushes(i)) senders.push_back({i, timing});
                if (layer.actsOnFlush()) releases.finishes(i, out.timing);
            }
            addHolderCounts(layer, timing, cost);
        }
        out.source = &layer;
        for (const size_t slot : graph.outputSlots(i))
            if (slot != FlowGraph::kNoSlot) arrivals[slot] = out;
    }
    reads.settle(cost);
    GraphFlow flow{out.shape, out.timing, std::move(holds), std::move(reached)};
    growQueues(growing, flow, cost);
    releases.addHolds(flow.holds, holdLayers);
    addFlushes(graph, senders, releases, cost);
    return flow;
}

GraphFlow followFrames(const std::vector<BaseLayer<float>*>& inFileOrder, const FrameFlow& input, int64_t burst,
                       const FlushVisits& flushVisits, ModelCost& cost) {
    return followFrames(FlowGraph(inFileOrder, flushVisits), input, burst, cost);
}

}  // namespace tarvo
