/*
 * Tests how frames move through a hand-wired layer graph: depth-first pushes, flushes and latency
 * over branches, the output layer's gathering of results, and the queued join that pairs the k-th
 * frames of its inputs. ProbeLayer logs each call into a log the Graph owns and either passes
 * frames on or holds them, and SumLayer sums the frames a BaseQueuedLayer hands it. The Graph
 * fixture keeps every layer in a LayerMap, so a sum can find its inputs by name; those inputs must
 * be added before the sum that names them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "nn/BaseQueuedLayer.h"
#include "nn/ModelLimits.h"

namespace tarvo::test {
namespace {

using Log = std::vector<std::string>;

// Records every call and emits what it receives (or nothing, when told to hold).
class ProbeLayer : public BaseLayer<float> {
public:
    // The log is held by reference, so it must outlive the probe; the Graph owns both.
    ProbeLayer(std::string name, Log& log, bool passOn = true) : name_(std::move(name)), log_(log), passOn_(passOn) {}
    bool process(const Tensor& input, const BaseLayer* source) override {
        (void)source;
        log_.push_back(name_);
        // A holding probe returns false, which tells the caller that nothing reached an output
        // down this branch.
        return passOn_ ? emit(input) : false;
    }
    void flush() override {
        log_.push_back(name_ + ".flush");
        // The base flush passes the flush on to the consumers, which is how c's flush follows b's
        // in the latency test.
        BaseLayer::flush();
    }
    // Adds the probe's own latency to whatever the base reports for its consumers.
    int latencyFrames(int scale) override { return ownLatency + BaseLayer::latencyFrames(scale); }
    // Hands on the first input's flow unchanged and adds nothing to the cost count.
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost&) const override {
        return inputs.empty() ? FrameFlow{} : inputs.front();
    }
    int ownLatency = 0;

private:
    std::string name_;
    Log& log_;
    bool passOn_;
};

// A joining layer that emits the sum of its input frames.
class SumLayer : public BaseQueuedLayer<float> {
public:
    using BaseQueuedLayer::BaseQueuedLayer;
    // Receives one frame per input, each shaped like the first, and sums them value by value, e.g.
    // {1,2} from each of two inputs gives {2,4}.
    bool combine(std::vector<Tensor>& frames, const std::vector<BaseLayer<float>*>&) override {
        Tensor out(frames[0].shape);
        float* values = out.mutableValues();
        for (int32_t i = 0; i < out.numElements(); ++i) {
            values[i] = 0.0f;
            for (const Tensor& frame : frames) values[i] += frame.values()[i];
        }
        ++combines;
        return emit(out);
    }
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override {
        if (inputs.empty()) return {};
        // The joined flow keeps the first input's rows and columns and counts every input.
        return joinedFlow(inputs, cost, inputs.front().rows, inputs.front().columns, static_cast<int64_t>(inputs.size()));
    }
    int combines = 0;
};

// Writes the input list as an int16 count followed by each name, the stream a BaseQueuedLayer
// reads to look its inputs up in the LayerMap.
InputStreamPtr connection(const std::vector<std::string>& names) {
    ByteWriter out;
    out.int16(static_cast<int>(names.size()));
    for (const std::string& name : names) out.string(name);
    return std::make_shared<MemoryInputStream>(out.data());
}

struct Graph {
    Log log;
    LayerMap layers;
    std::shared_ptr<InputLayer<float>> input = std::make_shared<InputLayer<float>>();
    std::shared_ptr<OutputLayer<float>> output = std::make_shared<OutputLayer<float>>();

    Graph() { layers["input"] = input; }
    template <typename Layer>
    Layer& add(const std::string& name, std::shared_ptr<Layer> layer) {
        layers[name] = layer;
        return *layer;
    }
    ProbeLayer& probe(const std::string& name, BaseLayer<float>& from, bool passOn = true) {
        auto& layer = add(name, std::make_shared<ProbeLayer>(name, log, passOn));
        // Consumers are called in the order they are added, which fixes the order the log records.
        from.addConsumer(&layer);
        return layer;
    }
    SumLayer& sum(const std::string& name, const std::vector<std::string>& inputs) {
        // No addConsumer is called here, yet the inputs reach the sum, so its constructor hooks
        // itself onto the named layers; an unknown name throws out_of_range and a repeated one
        // invalid_argument.
        return add(name, std::make_shared<SumLayer>(layers, connection(inputs)));
    }
};

TEST(LayerGraph, PushRunsDepthFirstAndEmitCallsEveryConsumer) {
    Graph g;
    ProbeLayer& a = g.probe("a", *g.input);
    g.probe("a1", a, false);
    g.probe("a2", a);
    g.probe("b", *g.input);
    // Only a2 reaches the output: a1 holds and b has no consumers, yet the push returns true
    // because one branch got through.
    g.layers["a2"]->addConsumer(g.output.get());
    EXPECT_TRUE(g.input->process(makeTensor({1, 1, 1}, {1}), nullptr));
    EXPECT_EQ((Log{"a", "a1", "a2", "b"}), g.log);
}

TEST(LayerGraph, PushThatReachesNoOutputReturnsFalse) {
    Graph g;
    g.probe("a", *g.input, false);
    EXPECT_FALSE(g.input->process(makeTensor({1, 1, 1}, {1}), nullptr));
    // Nothing arrived, so the result has an empty shape.
    EXPECT_TRUE(g.output->takeResult().shape.empty());
}

TEST(LayerGraph, LayerWithoutConsumersEmitsFalseWithLatencyZero) {
    Graph g;
    ProbeLayer& lonely = g.probe("lonely", *g.input, false);
    EXPECT_FALSE(lonely.emit(makeTensor({1, 1, 1}, {1})));
    EXPECT_EQ(0, lonely.latencyFrames(1));
    // Calling the base flush directly skips the probe's log entry; with no consumers nothing else
    // runs.
    lonely.BaseLayer::flush();
    EXPECT_TRUE(g.log.empty());
}

TEST(LayerGraph, LatencyIsTheLongestBranchAndFlushReachesEveryConsumer) {
    Graph g;
    g.probe("a", *g.input).ownLatency = 2;
    ProbeLayer& b = g.probe("b", *g.input);
    b.ownLatency = 1;
    g.probe("c", b).ownLatency = 3;
    // 4 is b's 1 plus c's 3, which beats a's 2.
    EXPECT_EQ(4, g.input->latencyFrames(1));
    g.input->flush();
    EXPECT_EQ((Log{"a.flush", "b.flush", "c.flush"}), g.log);
}

TEST(OutputLayer, TakeResultConcatenatesFramesInArrivalOrder) {
    OutputLayer<float> output;
    std::vector<float> first(10), second(20);
    for (int i = 0; i < 10; ++i) first[i] = static_cast<float>(i);
    for (int i = 0; i < 20; ++i) second[i] = 100.0f + static_cast<float>(i);
    output.process(makeTensor({1, 5, 2}, first), nullptr);
    output.process(makeTensor({2, 5, 2}, second), nullptr);
    const Tensor result = output.takeResult();
    EXPECT_EQ((std::vector<int32_t>{3, 5, 2}), result.shape);
    std::vector<float> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(expected, valuesOf(result));
    // Taking a result clears it, so a second take is empty.
    EXPECT_TRUE(output.takeResult().shape.empty());
}

TEST(OutputLayer, KeptResultsDoNotChangeWhenTheProducerWritesAgain) {
    OutputLayer<float> output;
    Tensor produced = makeTensor({1, 1, 2}, {1, 2});
    output.process(produced, nullptr);
    produced.mutableValues()[0] = 99.0f;  // a producer detaches before writing
    EXPECT_EQ((std::vector<float>{1, 2}), valuesOf(output.takeResult()));
}

TEST(BaseQueuedLayer, DiamondCombinesOnceBothBranchesDelivered) {
    Graph g;
    g.probe("y", *g.input);
    g.probe("z", *g.input);
    SumLayer& q = g.sum("q", {"y", "z"});
    q.addConsumer(g.output.get());
    EXPECT_TRUE(g.input->process(makeTensor({1, 1, 2}, {1, 2}), nullptr));
    EXPECT_EQ(1, q.combines);
    EXPECT_EQ((std::vector<float>{2, 4}), valuesOf(g.output->takeResult()));
}

TEST(BaseQueuedLayer, PairsTheKthFramesOfEachInputWhenOneBranchLags) {
    Graph g;
    ProbeLayer& fast = g.probe("fast", *g.input);
    // The slow branch delivers each frame one push late.
    struct Delay : BaseLayer<float> {
        Tensor held;
        bool process(const Tensor& input, const BaseLayer*) override {
            // Holds each frame and emits the one before it, so the first push emits nothing and
            // returns false.
            Tensor previous = held;
            held = input;
            return previous.shape.empty() ? false : emit(previous);
        }
        FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost&) const override {
            return inputs.empty() ? FrameFlow{} : inputs.front();
        }
    };
    auto delay = std::make_shared<Delay>();
    g.layers["slow"] = delay;
    g.input->addConsumer(delay.get());
    (void)fast;
    SumLayer& q = g.sum("q", {"fast", "slow"});
    q.addConsumer(g.output.get());

    // Fast queues 1 while slow brings nothing, so no combine happens yet.
    EXPECT_FALSE(g.input->process(makeTensor({1, 1, 1}, {1}), nullptr));
    EXPECT_EQ(0, q.combines);
    // Slow now brings the 1 it held and fast brings 10; the first frames pair as 1 + 1, and 10
    // waits for slow's next frame.
    EXPECT_TRUE(g.input->process(makeTensor({1, 1, 1}, {10}), nullptr));
    EXPECT_EQ((std::vector<float>{2}), valuesOf(g.output->takeResult()));  // 1 + 1
    EXPECT_TRUE(g.input->process(makeTensor({1, 1, 1}, {100}), nullptr));
    EXPECT_EQ((std::vector<float>{20}), valuesOf(g.output->takeResult()));  // 10 + 10
}

TEST(BaseQueuedLayer, SplitsMultiFrameInputsAndQueuesNothingForZeroFrames) {
    Graph g;
    g.probe("y", *g.input);
    g.probe("z", *g.input);
    SumLayer& q = g.sum("q", {"y", "z"});
    q.addConsumer(g.output.get());
    // Three frames are split into three combines, each frame summed with its copy:
    // {1,2},{3,4},{5,6} double to {2,4},{6,8},{10,12}.
    g.input->process(makeTensor({3, 1, 2}, {1, 2, 3, 4, 5, 6}), nullptr);
    EXPECT_EQ(3, q.combines);
    const Tensor result = g.output->takeResult();
    EXPECT_EQ((std::vector<int32_t>{3, 1, 2}), result.shape);
    EXPECT_EQ((std::vector<float>{2, 4, 6, 8, 10, 12}), valuesOf(result));

    // A tensor of zero frames queues nothing, leaves the combine count at 3 and reaches no output.
    Tensor none({0, 1, 2});
    EXPECT_FALSE(g.input->process(none, nullptr));
    EXPECT_EQ(3, q.combines);
}

// One push of many frames: the first branch queues all of them before the second delivers, which is a
// lag of one push, not an input running ahead.
TEST(BaseQueuedLayer, OnePushOfMoreFramesThanTheQueueBoundStillCombinesEveryFrame) {
    Graph g;
    g.probe("y", *g.input);
    g.probe("z", *g.input);
    SumLayer& q = g.sum("q", {"y", "z"});
    q.addConsumer(g.output.get());
    // One push of 10,000 frames, more than the queue bound, must still combine every frame,
    // because the first branch's frames are a lag of one push.
    const int32_t frames = 10000;
    std::vector<float> values(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 97);
    EXPECT_TRUE(g.input->process(makeTensor({frames, 1, 2}, values), nullptr));
    EXPECT_EQ(frames, q.combines);
    const Tensor result = g.output->takeResult();
    ASSERT_EQ((std::vector<int32_t>{frames, 1, 2}), result.shape);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(2.0f * values[i], result.values()[i]) << i;
}

// A join of many inputs combines the k-th frames once the last input brings its k-th, whatever order the
// inputs come in and however far some run ahead, and starts afresh after a reset.
TEST(BaseQueuedLayer, AWideJoinCombinesWhenItsLastInputArrivesInAnyOrder) {
    Graph g;
    const int inputs = 64;
    std::vector<std::string> names;
    std::vector<ProbeLayer*> sources;
    for (int i = 0; i < inputs; ++i) {
        names.push_back("b" + std::to_string(i));
        sources.push_back(&g.probe(names.back(), *g.input));
    }
    SumLayer& q = g.sum("q", names);
    q.addConsumer(g.output.get());
    const auto bring = [&](int i, std::vector<float> frames) {
        const auto count = static_cast<int32_t>(frames.size());
        return q.process(makeTensor({count, 1, 1}, frames), sources[static_cast<size_t>(i)]);
    };
    // Odd inputs bring two frames at once, even ones one at a time, the last input first and again last.
    for (int i = inputs - 1; i >= 0; --i) {
        // Inputs 63 down to 1 arrive first; odd ones queue 1 and 10, even ones just 1, so each
        // still lacks input 0.
        if (i % 2 == 1) EXPECT_FALSE(bring(i, {1.0f, 10.0f}));
        else if (i > 0) EXPECT_FALSE(bring(i, {1.0f}));
    }
    EXPECT_EQ(0, q.combines);
    // Input 0's frame completes the first frames: 64 inputs of 1 sum to 64.
    EXPECT_TRUE(bring(0, {1.0f}));
    EXPECT_EQ(1, q.combines);
    EXPECT_EQ((std::vector<float>{64.0f}), valuesOf(g.output->takeResult()));
    // Odd inputs already hold their 10, so only the last even input, 62, completes the second
    // frames: 64 x 10 = 640.
    for (int i = 0; i < inputs; i += 2) EXPECT_EQ(i == inputs - 2, bring(i, {10.0f})) << i;
    EXPECT_EQ(2, q.combines);
    EXPECT_EQ((std::vector<float>{640.0f}), valuesOf(g.output->takeResult()));

    // Inputs 1 to 63 queue a 3 that the reset must drop: had it survived, the next sum would not
    // be 64 x 2 = 128.
    for (int i = 1; i < inputs; ++i) bring(i, {3.0f});
    q.reset();
    for (int i = 1; i < inputs; ++i) EXPECT_FALSE(bring(i, {2.0f})) << i;
    EXPECT_TRUE(bring(0, {2.0f}));
    EXPECT_EQ((std::vector<float>{128.0f}), valuesOf(g.output->takeResult()));
}

TEST(BaseQueuedLayer, ResetDropsWaitingFrames) {
    Graph g;
    ProbeLayer& y = g.probe("y", *g.input);
    g.probe("z", *g.input, false);
    SumLayer& q = g.sum("q", {"y", "z"});
    (void)y;
    g.input->process(makeTensor({1, 1, 1}, {5}), nullptr);
    // y's frame waits in the first queue because z held its copy.
    ASSERT_EQ(1u, q.queues.front().pending.size());
    q.reset();
    EXPECT_TRUE(q.queues.front().pending.empty());
    // Reset drops the waiting frames but keeps the list of inputs.
    EXPECT_EQ(2u, q.inputs.size());
}

TEST(BaseQueuedLayer, RefusesUnknownAndRepeatedInputs) {
    Graph g;
    g.probe("y", *g.input);
    EXPECT_THROW(g.sum("q", {"y", "missing"}), std::out_of_range);
    EXPECT_THROW(g.sum("r", {"y", "y"}), std::invalid_argument);
}

// Each input carries at most its own limit from push to push: frames one push brings are allowed, frames
// that pile up over pushes are not.
TEST(BaseQueuedLayer, AnInputCarryingMoreThanItsLimitThrows) {
    const struct {
        const char* what;
        int32_t framesPerPush;
        int64_t limit;
        int pushesThatPass;
    } cases[] = {
        {"single frames, the default limit", 1, -1, static_cast<int>(kHeldFrameSlack) + 2},
        {"single frames, a limit of 100", 1, 100, 101},
        {"pushes of 300 frames, a limit of 400", 300, 400, 2},
    };
    // The test passes when a limit of 100 lets 101 single-frame pushes through and throws on the
    // 102nd, once 101 frames are carried in from earlier pushes; at 300 frames a push and a limit
    // of 400, the third push throws with 600 carried.
    for (const auto& c : cases) {
        Graph g;
        g.probe("y", *g.input);
        // The never input holds every frame, so y's queue only grows from push to push.
        g.probe("never", *g.input, false);
        SumLayer& q = g.sum("q", {"y", "never"});
        if (c.limit >= 0) q.setHeldFrameLimits({c.limit, 0});
        const Tensor block =
            makeTensor({c.framesPerPush, 1, 1}, std::vector<float>(static_cast<size_t>(c.framesPerPush), 1.0f));
        for (int i = 0; i < c.pushesThatPass; ++i) ASSERT_NO_THROW(g.input->process(block, nullptr)) << c.what << i;
        EXPECT_THROW(g.input->process(block, nullptr), std::runtime_error) << c.what;
    }
}

// A model that read nothing hands the pushed tensor back with its shape and values unchanged.
TEST(NeuralModelGraph, UnreadModelHandsTensorsThrough) {
    NeuralModel<float> model;
    const Tensor out = push(model, makeTensor({1, 4, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ((std::vector<int32_t>{1, 4, 2}), out.shape);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}), valuesOf(out));
}

}  // namespace
}  // namespace tarvo::test
