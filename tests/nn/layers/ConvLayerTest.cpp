/*
 * Tests the convolution layer (type code 2) against naive and fused-order references over streams
 * of frames. The kernels stride, dilate, delay, run depthwise or span more bins than the frame.
 * Each test builds parameters, serialises them into a one-layer model, loads it and pushes frames
 * through. Some attach a spy consumer to watch emits, flushes, latency queries and the frames it
 * receives. Other tests check which frames land on the time grid, how latency adds up across two
 * layers, that shape changes throw and that malformed records fail the load.
 */
#include "nn/layers/ConvLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ConvReference.h"
#include "ModelBuilders.h"
#include "ModelTestSupport.h"
#include "RandomValues.h"
#include "SpyLayer.h"
#include "Tolerance.h"

namespace tarvo::test {
namespace {

// The format version goes to both the layer body and the model file, so the two stay in step.
ModelFile convModel(const ConvParams& params, int32_t version = 4106) {
    return singleLayerModel("conv", 2, convBody(params, version), version);
}

// Weights hold kernelTime x kernelFreq x kernelIn x outChannels values, for example 3 x 3 x 2 x 3
// = 54 in the plain case. The bias, when requested, has one value per output channel and is drawn
// from the next seed, so it differs from the weights.
ConvParams randomConv(int kernelTime, int kernelFreq, int kernelIn, int outChannels, bool withBias, uint32_t seed) {
    ConvParams p;
    p.kernelTime = kernelTime;
    p.kernelFreq = kernelFreq;
    p.kernelIn = kernelIn;
    p.outChannels = outChannels;
    p.weights = congruentialValues(static_cast<size_t>(kernelTime * kernelFreq * kernelIn * outChannels), seed);
    if (withBias) p.bias = congruentialValues(static_cast<size_t>(outChannels), seed + 1);
    return p;
}

// Field order matches the initialisers below: kernel sizes and channel counts, then strides,
// dilation and delay, then the frame width in bins, the bias flag and frames per push.
struct ReferenceCase {
    const char* name;
    int kernelTime, kernelFreq, kernelIn, channels, outChannels;
    int timeStride, freqStride, dilation, delay;
    int bins;
    bool bias;
    int framesPerPush;
};

// A case is depthwise when kernelIn is 1 and channels is above 1, and outChannels / channels gives
// the repeat: 4 outputs over 2 channels is repeat 2.
const ReferenceCase kReferenceCases[] = {
    {"plain 3x3", 3, 3, 2, 2, 3, 1, 1, 1, 0, 6, true, 1},
    {"time stride 2", 2, 3, 2, 2, 2, 2, 1, 1, 0, 5, true, 1},
    {"delay 3", 2, 3, 1, 1, 2, 1, 1, 1, 3, 4, false, 1},
    {"delay -1, stride 2", 3, 1, 2, 2, 2, 2, 1, 1, -1, 4, true, 1},
    {"dilation 2", 3, 3, 2, 2, 2, 1, 1, 2, 0, 4, true, 1},
    {"freq stride 2, kernel 4", 1, 4, 2, 2, 2, 1, 2, 1, 0, 5, true, 1},
    {"freq stride 2, kernel 1", 2, 1, 1, 1, 2, 1, 2, 1, 0, 5, false, 1},
    {"freq stride 5, kernel 2", 1, 2, 2, 2, 1, 1, 5, 1, 0, 11, true, 1},
    {"kernel wider than the frame", 2, 7, 1, 1, 1, 1, 1, 1, 0, 3, true, 1},
    {"depthwise repeat 1", 3, 3, 1, 2, 2, 1, 1, 1, 0, 6, true, 1},
    {"depthwise repeat 2", 2, 3, 1, 2, 4, 1, 1, 2, 0, 6, true, 1},
    {"depthwise, stride and freq stride", 2, 4, 1, 3, 6, 2, 2, 1, 1, 7, false, 2},
    {"one input channel", 2, 3, 1, 1, 3, 1, 1, 1, 0, 5, true, 1},
    {"several frames per push", 3, 3, 2, 2, 3, 2, 1, 2, -1, 6, true, 3},
};

// Pushes `frames` in groups and checks every push against the naive reference from frame `first` on.
void runStream(NeuralModel<float>& model, const ConvParams& p, const ReferenceCase& rc,
               const std::vector<Frame>& frames, const std::string& where) {
    // This is integer division: 11 bins at frequency stride 5 give 2 output bins, and 5 bins at
    // stride 2 also give 2.
    const int outBins = rc.bins / rc.freqStride;
    const int total = static_cast<int>(frames.size());
    // The frame count is 8 x framesPerPush, so every push is a full group and frames[t] never runs
    // past the end.
    for (int start = 0; start < total; start += rc.framesPerPush) {
        std::vector<float> values;
        for (int t = start; t < start + rc.framesPerPush; ++t) values.insert(values.end(), frames[t].begin(), frames[t].end());
        const Tensor out = push(model, makeTensor({rc.framesPerPush, rc.bins, rc.channels}, values));
        // emitted counts the frames of this push that landed on the output grid. Their outputs sit
        // one after another in out, each outBins x outChannels values long.
        int emitted = 0;
        for (int t = start; t < start + rc.framesPerPush; ++t) {
            if (!convEmits(p, t)) continue;
            ASSERT_EQ(3u, out.shape.size()) << where << ", frame " << t;
            // Checks that out holds at least emitted + 1 frames before reading frame number
            // emitted from it.
            ASSERT_GT(out.shape[0], emitted) << where << ", frame " << t;
            const auto expected = naiveConvFrame(p, frames, rc.bins, rc.channels, t);
            ASSERT_TRUE(allNear(expected, out.values() + emitted * outBins * rc.outChannels, 1e-5)) << where << ", frame " << t;
            ++emitted;
        }
        // A push with no emitting frame must produce an empty tensor, and a push with emits must
        // hold exactly those frames and nothing more.
        if (emitted == 0) {
            EXPECT_TRUE(out.shape.empty()) << where << ", push at " << start;
        } else {
            EXPECT_EQ((std::vector<int32_t>{emitted, outBins, rc.outChannels}), out.shape) << where;
        }
    }
}

TEST(ConvLayer, MatchesNaiveReferenceAndRepeatsAfterReset) {
    // seed grows by 7 before each case uses it, so the first case draws its weights with seed 18
    // and its frames with seeds from 118 on.
    uint32_t seed = 11;
    for (const ReferenceCase& rc : kReferenceCases) {
        ConvParams p = randomConv(rc.kernelTime, rc.kernelFreq, rc.kernelIn, rc.outChannels, rc.bias, seed += 7);
        p.timeStride = rc.timeStride;
        p.freqStride = rc.freqStride;
        p.dilation = rc.dilation;
        p.delay = rc.delay;
        std::vector<Frame> frames;
        for (int t = 0; t < 8 * rc.framesPerPush; ++t)
            frames.push_back(congruentialValues(static_cast<size_t>(rc.bins * rc.channels), seed + 100 + t));
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, convModel(p))) << rc.name;
        runStream(model, p, rc, frames, rc.name);
        // The second pass replays the same frames after reset and must match the reference again,
        // which fails if any history from the first pass survives.
        model.reset();
        runStream(model, p, rc, frames, std::string(rc.name) + " after reset");
    }
}

// Same bits as the fused float sums in their fixed order, whatever layout the layer computes in.
TEST(ConvLayer, SumsInTheFixedOrderBitForBit) {
    struct Case {
        int kernelTime, kernelFreq, kernelIn, channels, outChannels, timeStride, freqStride, dilation, delay, bins;
        bool bias;
    };
    const Case cases[] = {{3, 5, 4, 4, 11, 1, 1, 1, 0, 37, true},
                          {4, 3, 3, 3, 17, 1, 3, 1, 0, 40, false},
                          {2, 4, 1, 3, 9, 2, 2, 2, 1, 23, true},   // depthwise, each input channel three times
                          {2, 7, 1, 2, 2, 1, 1, 3, -1, 19, true},   // depthwise, one output per input channel
                          {2, 3, 2, 2, 3, 1, 3, 1, 0, 100, false},  // phase split over tiles, the last one short
                          {1, 4, 300, 300, 2, 1, 4, 1, 0, 121, true}};  // tiles of fewer than 16 bins a phase
    uint32_t seed = 3;
    for (const Case& k : cases) {
        ConvParams p;
        p.kernelTime = k.kernelTime, p.kernelFreq = k.kernelFreq, p.kernelIn = k.kernelIn, p.outChannels = k.outChannels;
        randomiseWeights(p, k.bias, seed);
        p.timeStride = k.timeStride, p.freqStride = k.freqStride, p.dilation = k.dilation, p.delay = k.delay;
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, convModel(p)));
        std::vector<Frame> frames;
        for (int t = 0; t < 12; ++t) {
            // Inputs range from -10 to 10, and each frame takes the next seed, so the frames
            // differ from one another.
            frames.push_back(randomValues(static_cast<size_t>(k.bins * k.channels), seed++, -10.0f, 10.0f));
            const Tensor out = push(model, makeTensor({1, k.bins, k.channels}, frames.back()));
            // Off-grid frames are still pushed, because they fill the layer's history, but only
            // emitting frames are compared. EXPECT_EQ on floats demands identical bits.
            if (!convEmits(p, t)) continue;
            EXPECT_EQ(fusedConvFrame(p, frames, k.bins, k.channels, t), valuesOf(out)) << "frame " << t;
        }
    }
}

// Kernel taps 1, 10, 100, 1000 (one time tap, one channel) on bins 1, 2, 3, ...: each output digit names
// the input bin that a tap met, which shows where the frequency origin lies.
TEST(ConvLayer, FrequencyOriginAndStrideAlignTaps) {
    struct Case {
        int kernelFreq, freqStride, bins;
        std::vector<float> expected;
    };
    // Reading 210: tap 2 met the bin holding 2, tap 1 the bin holding 1, and tap 0 a zero past the
    // edge, so output bin 0 reads input bins -1 to 1. In the {2, 5, 11} case, 32 and 87 mean the
    // output bins start at input bins 1 and 6, one stride apart.
    const Case cases[] = {
        {3, 1, 4, {210, 321, 432, 43}},  // origin -1: bin 0 sees input bins 0 and 1 through taps 1 and 2
        {4, 2, 5, {3210, 5432}},         // origin -1
        {1, 2, 5, {1, 3}},               // origin 0
        {2, 5, 11, {32, 87}},            // origin 1
    };
    for (const Case& c : cases) {
        ConvParams p;
        // Other parameters keep their defaults. One weight per frequency tap, 1, 10, 100 and so
        // on, keeps the digits from colliding while the inputs stay below 10.
        p.kernelFreq = c.kernelFreq;
        p.freqStride = c.freqStride;
        for (int j = 0; j < c.kernelFreq; ++j) p.weights.push_back(std::pow(10.0f, static_cast<float>(j)));
        std::vector<float> bins;
        for (int b = 1; b <= c.bins; ++b) bins.push_back(static_cast<float>(b));
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, convModel(p)));
        const Tensor out = push(model, makeTensor({1, c.bins, 1}, bins));
        EXPECT_EQ((std::vector<int32_t>{1, static_cast<int32_t>(c.expected.size()), 1}), out.shape);
        EXPECT_EQ(c.expected, valuesOf(out)) << "kernel " << c.kernelFreq << ", stride " << c.freqStride;
    }
}

TEST(ConvLayer, FramesOffTheGridFlushConsumers) {
    struct Case {
        int timeStride, delay;
        std::string events;  // one letter per frame: E emitted, F flushed
    };
    // The cases expect frame t to be emitted only when t - delay is a non-negative multiple of the
    // time stride. Stride 3 with delay 2 emits frames 2 and 5, and stride 2 with delay -1 emits
    // frames 1, 3 and 5.
    const Case cases[] = {{2, 0, "EFEFEF"}, {1, 3, "FFFEEE"}, {2, -1, "FEFEFE"}, {3, 2, "FFEFFE"}};
    for (const Case& c : cases) {
        ConvParams p;
        p.weights = {1.0f};
        p.timeStride = c.timeStride;
        p.delay = c.delay;
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, convModel(p)));
        SpyLayer spy;
        model.layers.at("conv")->addConsumer(&spy);
        // Each push is one frame of two bins, so the spy records exactly one letter per push.
        for (int t = 0; t < 6; ++t) push(model, makeTensor({1, 2, 1}, {1.0f, 2.0f}));
        EXPECT_EQ(c.events, spy.events) << "stride " << c.timeStride << ", delay " << c.delay;
    }
}

TEST(ConvLayer, InputWithoutFramesIsIgnored) {
    ConvParams p;
    p.weights = {1.0f};
    p.timeStride = 2;
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, convModel(p)));
    SpyLayer spy;
    model.layers.at("conv")->addConsumer(&spy);
    // An empty tensor and one with zero frames both return false and reach no consumer.
    EXPECT_FALSE(model.layers.at("conv")->process(Tensor(), nullptr));
    EXPECT_FALSE(model.layers.at("conv")->process(Tensor({0, 3, 1}), nullptr));
    EXPECT_EQ("", spy.events);
    // The empty inputs did not advance the frame count, so this frame is still frame 0 and lands
    // on the stride-2 grid.
    push(model, makeTensor({1, 3, 1}, {1, 2, 3}));  // still frame 0, on the grid
    EXPECT_EQ("E", spy.events);
}

TEST(ConvLayer, EmittedFramesNeverChangeAfterwards) {
    ConvParams p;
    p.weights = {2.0f};
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, convModel(p)));
    SpyLayer spy;
    model.layers.at("conv")->addConsumer(&spy);
    // A weight of 2 doubles each bin. The spy keeps the tensors it received, so the first must
    // still read 2 and 4 after the second push.
    push(model, makeTensor({1, 2, 1}, {1, 2}));
    push(model, makeTensor({1, 2, 1}, {5, 7}));
    ASSERT_EQ(2u, spy.frames.size());
    EXPECT_EQ((std::vector<float>{2, 4}), valuesOf(spy.frames[0]));
    EXPECT_EQ((std::vector<float>{10, 14}), valuesOf(spy.frames[1]));
}

TEST(ConvLayer, LatencyCountsDelayAndStretchesByStride) {
    ConvParams first;
    first.weights = {1.0f};
    first.timeStride = 2;
    first.delay = 1;
    ConvParams second = first;
    second.timeStride = 1;
    second.delay = 2;
    // Layer a has stride 2 and delay 1 on the input; b has stride 1 and delay 2 on a's output.
    const ModelFile file = modelWith({LayerRecord{"a", 2, {"input"}, false, -1, convBody(first)},
                                      LayerRecord{"b", 2, {"a"}, false, -1, convBody(second)}},
                                     "b");
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, file));
    // a's delay adds 1 input frame. b's 2 frames each cover two input frames through a's stride,
    // adding 4, for 5 in all.
    EXPECT_EQ(1 + 2 * 2, model.latencyFrames);  // b's frames stand for two input frames each
    SpyLayer spy;
    model.layers.at("b")->addConsumer(&spy);
    // Asked with scale 2, b's delay of 2 counts as 4 frames, and the spy below b is asked with
    // scale 2.
    EXPECT_EQ(2 * 2, model.layers.at("b")->latencyFrames(2));
    EXPECT_EQ(2, spy.askedScale);
}

TEST(ConvLayer, FramesOfAnotherShapeAreRefused) {
    struct Case {
        const char* name;
        int kernelIn, outChannels;
        std::vector<int32_t> first, second;  // second empty: the first frame itself is refused
    };
    // All cases use a 2 x 3 kernel. With kernelIn 1 the layer is depthwise, so 4 outputs cannot be
    // divided over 3 channels. In the channels-change case, 2 and then 4 channels are each valid
    // alone, and only the change is refused.
    const Case cases[] = {
        {"channels differ from the kernel", 2, 2, {1, 4, 3}, {}},
        {"depthwise channels do not divide the outputs", 1, 4, {1, 4, 3}, {}},
        {"bins change", 2, 2, {1, 4, 2}, {1, 5, 2}},
        {"channels change", 1, 4, {1, 4, 2}, {1, 4, 4}},
        {"not three dimensions", 1, 1, {4, 1}, {}},
        {"no bins", 1, 1, {1, 0, 1}, {}},
    };
    for (const Case& c : cases) {
        ConvParams p = randomConv(2, 3, c.kernelIn, c.outChannels, true, 5);
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, convModel(p)));
        auto& layer = *model.layers.at("conv");
        if (c.second.empty()) {
            EXPECT_THROW(layer.process(Tensor(c.first), nullptr), std::invalid_argument) << c.name;
            continue;
        }
        // The first frame is accepted and fixes the shape that the second frame then breaks.
        layer.process(Tensor(c.first), nullptr);
        EXPECT_THROW(layer.process(Tensor(c.second), nullptr), std::invalid_argument) << c.name;
    }
}

TEST(ConvLayer, HostileRecordsFailTheLoad) {
    ConvParams good = randomConv(2, 3, 2, 2, true, 3);
    // Bodies go into a model of the default version without passing through convModel, so
    // hand-made bodies can be tested too.
    auto withBody = [](const std::string& body) { return singleLayerModel("conv", 2, body); };
    struct Case {
        const char* name;
        std::string body;
    };
    std::vector<Case> cases;
    // Each variant starts from the good parameters and changes one field, so a failed load traces
    // back to that field alone.
    auto variant = [&](const char* name, auto change) {
        ConvParams p = good;
        change(p);
        cases.push_back({name, convBody(p)});
    };
    variant("time stride 0", [](ConvParams& p) { p.timeStride = 0; });
    variant("negative freq stride", [](ConvParams& p) { p.freqStride = -2; });
    variant("dilation 0", [](ConvParams& p) { p.dilation = 0; });
    variant("bias of the wrong size", [](ConvParams& p) { p.bias.pop_back(); });
    {
        ByteWriter out;
        writeTensor(out, {{2, 3, 2}, congruentialValues(12, 1)}, 4106);  // rank 3
        writeTensor(out, {}, 4106);
        // Both hand-made records share the same five single bytes after their tensors, so they
        // differ only in the weights tensor.
        out.int8(1).int8(1).int8(1).int8(0).int8(0);
        cases.push_back({"weights of rank 3", out.data()});
    }
    {
        ByteWriter out;
        writeTensor(out, {{2, 0, 2, 2}, {}}, 4106);  // no elements
        writeTensor(out, {}, 4106);
        out.int8(1).int8(1).int8(1).int8(0).int8(0);
        cases.push_back({"weights with a zero dimension", out.data()});
    }
    const std::string body = convBody(good);
    // Dropping the last two bytes leaves the record short of its final fields.
    cases.push_back({"record cut short", body.substr(0, body.size() - 2)});
    for (const Case& c : cases) {
        NeuralModel<float> model;
        EXPECT_FALSE(readModel(model, withBody(c.body))) << c.name;
    }
    NeuralModel<float> model;
    // The unchanged good body must load, which shows that each failure above comes from its one
    // change.
    EXPECT_TRUE(readModel(model, withBody(convBody(good))));
}

}  // namespace
}  // namespace tarvo::test
