#include "nn/layers/TransposedConvLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "ConvReference.h"
#include "ModelBuilders.h"
#include "ModelTestSupport.h"
#include "RandomValues.h"
#include "SpyLayer.h"
#include "Tolerance.h"
#include "core/VectorArithmetic.h"
#include "nn/FrameFlow.h"
#include "nn/ModelLimits.h"

namespace tarvo::test {
namespace {

ModelFile transposedModel(const TransposedConvParams& params, int32_t version = 4106) {
    return singleLayerModel("tconv", 3, transposedConvBody(params, version), version);
}

TransposedConvParams randomTransposed(int kernelTime, int kernelFreq, int kernelOut, int inChannels,
                                      int outChannels, bool withBias, uint32_t seed) {
    TransposedConvParams p;
    p.kernelTime = kernelTime;
    p.kernelFreq = kernelFreq;
    p.kernelOut = kernelOut;
    p.inChannels = inChannels;
    p.outChannels = outChannels;
    p.weights = congruentialValues(static_cast<size_t>(kernelTime * kernelFreq * kernelOut * inChannels), seed);
    if (withBias) p.bias = congruentialValues(static_cast<size_t>(outChannels), seed + 1);
    return p;
}

struct ReferenceCase {
    const char* name;
    int kernelTime, kernelFreq, kernelOut, inChannels, outChannels;
    int timeStride, freqStride, delay;
    int bins;
    bool bias;
    int framesPerPush;
    int32_t version;
};

const ReferenceCase kReferenceCases[] = {
    {"kernel 4, stride 2", 4, 3, 2, 3, 2, 2, 1, 0, 5, true, 1, 4106},
    {"kernel 1, stride 2", 1, 3, 2, 2, 2, 2, 1, 0, 4, true, 1, 4106},
    {"stride 2, delay 3", 3, 3, 2, 2, 2, 2, 1, 3, 4, true, 1, 4106},
    {"stride 1", 3, 3, 3, 2, 3, 1, 1, 0, 4, false, 1, 4106},
    {"negative delay", 2, 3, 2, 2, 2, 2, 1, -2, 4, true, 1, 4106},
    {"freq stride 2, kernel 4", 2, 4, 2, 2, 2, 1, 2, 0, 3, true, 1, 4106},
    {"freq stride 5, kernel 2", 2, 2, 1, 2, 1, 1, 5, 0, 3, true, 1, 4106},
    {"kernel wider than the output", 2, 9, 1, 1, 1, 1, 2, 0, 2, false, 1, 4106},
    {"depthwise", 3, 3, 1, 3, 3, 1, 1, 0, 5, true, 1, 4106},
    {"depthwise, strides", 3, 4, 1, 2, 2, 2, 2, 1, 4, false, 2, 4104},
    {"before the channel field", 2, 3, 2, 2, 2, 2, 1, 0, 4, true, 1, 4103},
    {"several frames per push", 4, 3, 2, 2, 2, 3, 1, 1, 4, true, 3, 4106},
};

// Pushes the frames in groups into a model whose output follows the layer directly; each input frame
// passes on the oldest held frame. Afterwards flushes release the rest one at a time. Everything that
// leaves must be the reference sequence from output frame max(delay, 0) on.
void runStream(NeuralModel<float>& model, const TransposedConvParams& p, const ReferenceCase& rc,
               const std::vector<Frame>& frames, const std::string& where) {
    const auto expected = naiveTransposedConv(p, frames, rc.bins);
    const int frameValues = rc.bins * rc.freqStride * rc.outChannels;
    int next = std::max(0, rc.delay);  // index of the next frame to come out
    int held = 0;
    auto check = [&](const Tensor& out, int count, const std::string& at) {
        if (count == 0) {
            EXPECT_TRUE(out.shape.empty()) << where << at;
            return;
        }
        ASSERT_EQ((std::vector<int32_t>{count, rc.bins * rc.freqStride, rc.outChannels}), out.shape) << where << at;
        for (int f = 0; f < count; ++f, ++next) {
            ASSERT_LT(next, static_cast<int>(expected.size())) << where << at;
            ASSERT_TRUE(allNear(expected[next], out.values() + f * frameValues, 1e-5))
                << where << at << ", output frame " << next;
        }
    };
    const int total = static_cast<int>(frames.size());
    for (int start = 0; start < total; start += rc.framesPerPush) {
        std::vector<float> values;
        int count = 0;
        for (int t = start; t < start + rc.framesPerPush; ++t) {
            values.insert(values.end(), frames[t].begin(), frames[t].end());
            // Output frames t*s ... t*s + s - 1 complete; those below the delay are dropped.
            held += std::clamp(t * rc.timeStride - rc.delay + rc.timeStride, 0, rc.timeStride);
            if (held > 0) --held, ++count;
        }
        check(push(model, makeTensor({rc.framesPerPush, rc.bins, rc.inChannels}, values)), count,
              ", push at " + std::to_string(start));
    }
    for (; held > 0; --held) {
        model.layers.at("tconv")->flush();
        check(model.outputLayer->takeResult(), 1, ", flush");
    }
    model.layers.at("tconv")->flush();
    EXPECT_TRUE(model.outputLayer->takeResult().shape.empty()) << where << ": a flush with nothing held";
    EXPECT_EQ(static_cast<int>(expected.size()), next) << where;
}

TEST(TransposedConvLayer, MatchesNaiveReferenceAndRepeatsAfterReset) {
    uint32_t seed = 21;
    for (const ReferenceCase& rc : kReferenceCases) {
        TransposedConvParams p = randomTransposed(rc.kernelTime, rc.kernelFreq, rc.kernelOut, rc.inChannels,
                                                  rc.outChannels, rc.bias, seed += 9);
        p.timeStride = rc.timeStride;
        p.freqStride = rc.freqStride;
        p.delay = rc.delay;
        std::vector<Frame> frames;
        for (int t = 0; t < 6 * rc.framesPerPush; ++t)
            frames.push_back(congruentialValues(static_cast<size_t>(rc.bins * rc.inChannels), seed + 50 + t));
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, transposedModel(p, rc.version))) << rc.name;
        // With no encoder flushing it, the layer holds back timeStride - 1 more frames every push.
        model.layers.at("tconv")->setHeldFrameLimits({1000});
        runStream(model, p, rc, frames, rc.name);
        // Reset in the middle of a stream: held frames go, and the stream starts over.
        push(model, makeTensor({1, rc.bins, rc.inChannels}, frames[0]));
        model.reset();
        runStream(model, p, rc, frames, std::string(rc.name) + " after reset");
    }
}

// Same bits as the fused float sums in their fixed order, whatever layout the layer computes in. Kernels wider
// than the frequency stride make several input bins meet in one output bin.
TEST(TransposedConvLayer, SumsInTheFixedOrderBitForBit) {
    struct Case {
        int kernelTime, kernelFreq, kernelOut, inChannels, outChannels, timeStride, freqStride, delay, bins;
        bool bias;
    };
    const Case cases[] = {{4, 5, 6, 7, 6, 2, 1, 0, 13, true},
                          {5, 4, 3, 9, 3, 2, 2, -1, 10, true},
                          {3, 6, 1, 5, 5, 1, 2, 1, 11, true},    // depthwise
                          {2, 7, 1, 4, 4, 3, 3, 0, 9, false}};  // depthwise
    uint32_t seed = 77;
    for (const Case& k : cases) {
        TransposedConvParams p;
        p.kernelTime = k.kernelTime, p.kernelFreq = k.kernelFreq, p.kernelOut = k.kernelOut;
        p.inChannels = k.inChannels, p.outChannels = k.outChannels;
        randomiseWeights(p, k.bias, seed);
        p.timeStride = k.timeStride, p.freqStride = k.freqStride, p.delay = k.delay;
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, transposedModel(p)));
        auto& layer = *model.layers.at("tconv");
        layer.consumers.clear();
        SpyLayer spy;  // answers false, so every finished frame passes on at once
        layer.addConsumer(&spy);
        std::vector<Frame> frames;
        for (int t = 0; t < 10; ++t) {
            frames.push_back(randomValues(static_cast<size_t>(k.bins * k.inChannels), seed++, -10.0f, 10.0f));
            layer.process(makeTensor({1, k.bins, k.inChannels}, frames.back()), nullptr);
        }
        const auto expected = fusedTransposedConv(p, frames, k.bins);
        const size_t first = static_cast<size_t>(std::max(0, k.delay));
        ASSERT_EQ(expected.size() - first, spy.frames.size());
        for (size_t m = first; m < expected.size(); ++m)
            EXPECT_EQ(expected[m], valuesOf(spy.frames[m - first])) << "output frame " << m;
    }
}

TEST(TransposedConvLayer, PassesHeldFramesOnUntilOneProducesAResult) {
    TransposedConvParams p = randomTransposed(1, 1, 1, 1, 1, false, 4);
    p.timeStride = 3;
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, transposedModel(p)));
    auto& layer = *model.layers.at("tconv");
    layer.consumers.clear();
    SpyLayer spy;
    layer.addConsumer(&spy);
    spy.answers = {false, true};
    EXPECT_TRUE(layer.process(makeTensor({1, 2, 1}, {1, 2}), nullptr));
    EXPECT_EQ("EE", spy.events);  // the first frame found no result, so the second followed at once
    layer.flush();
    EXPECT_EQ("EEEF", spy.events);  // the last of the three, then the flush goes on
    layer.flush();
    EXPECT_EQ("EEEFF", spy.events);  // nothing held: only the flush
    spy.answers = {false};
    EXPECT_FALSE(layer.process(makeTensor({1, 2, 1}, {1, 2}), nullptr));
    EXPECT_EQ("EEEFFEEE", spy.events);  // no frame reached a result: all three pass on
}

// Without flushes from upstream, every push completes timeStride frames and passes one on: the queue
// grows by timeStride - 1 frames a push, as an upsampler alone must, until it would hold more than the
// growing queue's limit.
TEST(TransposedConvLayer, FramesHeldWithoutFlushesAreBounded) {
    for (const int stride : {2, 3, 7}) {
        TransposedConvParams p = randomTransposed(1, 1, 1, 1, 1, false, 6);
        p.timeStride = stride;
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, transposedModel(p)));
        const int pushesThatPass = static_cast<int>(kMaxGrowingQueueFrames) / (stride - 1);
        const Tensor frame = makeTensor({1, 2, 1}, {1.0f, 2.0f});
        for (int t = 0; t < pushesThatPass; ++t) ASSERT_EQ(1, push(model, frame).shape.at(0)) << stride << " push " << t;
        EXPECT_THROW(push(model, frame), std::runtime_error) << stride;
        model.reset();
        EXPECT_EQ(1, push(model, frame).shape.at(0)) << stride;
    }
}

TEST(TransposedConvLayer, EncoderFlushesGiveOneFramePerModelFrame) {
    ConvParams encoder;
    encoder.weights = {1.0f};
    encoder.timeStride = 2;
    TransposedConvParams decoder;
    decoder.kernelTime = 2;
    decoder.weights = {1.0f, 10.0f};  // input frame u becomes output frames 2u (x1) and 2u + 1 (x10)
    decoder.timeStride = 2;
    const ModelFile file = modelWith({LayerRecord{"enc", 2, {"input"}, false, -1, convBody(encoder)},
                                      LayerRecord{"tconv", 3, {"enc"}, false, -1, transposedConvBody(decoder)}},
                                     "tconv");
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, file));
    EXPECT_EQ(0, model.latencyFrames);
    const float inputs[] = {3, 5, 7, 9};
    const float outputs[] = {3, 30, 7, 70};  // frames 0 and 2 pass the encoder; 1 and 3 release the x10 frame
    for (int t = 0; t < 4; ++t) {
        const Tensor out = push(model, makeTensor({1, 1, 1}, {inputs[t]}));
        EXPECT_EQ((std::vector<float>{outputs[t]}), valuesOf(out)) << "model frame " << t;
    }
}

// The stride's output frames of an input frame take each of its time taps once between them: a kernel shorter
// than the stride leaves frames with no tap, which the count must not charge a tap's multiply-adds and
// weights for.
TEST(TransposedConvLayer, CountsEachTimeTapOnceAnInputFrame) {
    constexpr int kStride = 4;
    const auto countFor = [](int kernelTime) {
        TransposedConvParams p = randomTransposed(kernelTime, 3, 8, 8, 8, true, 5);
        p.timeStride = kStride;
        NeuralModel<float> model;
        EXPECT_TRUE(readModel(model, transposedModel(p)));
        FlowCost cost;
        EXPECT_TRUE(model.layers.at("tconv")->flow({FrameFlow{64, 8}}, cost).passes());
        const auto perInputFrame = [&cost](int64_t in, int64_t out) { return in + kStride * out; };
        const auto inOrder = static_cast<size_t>(ReadPattern::inOrder);
        return std::pair{perInputFrame(cost.perFrameIn.work, cost.perFrameOut.work),
                         perInputFrame(cost.perFrameIn.reads[inOrder], cost.perFrameOut.reads[inOrder])};
    };
    const auto [work1, reads1] = countFor(1);
    const auto [work4, reads4] = countFor(4);
    const auto [work6, reads6] = countFor(6);
    EXPECT_LT(work1, work4);
    EXPECT_EQ(3 * (work6 - work4), 2 * (work4 - work1));
    EXPECT_EQ(4 * reads1, reads4);
    EXPECT_EQ(6 * reads1, reads6);
}

// The dropped frames are output frames, which stand for scale / timeStride model frames each.
TEST(TransposedConvLayer, LatencyDividesTheScaleByTheStride) {
    struct Case {
        int timeStride, delay, scale, askedScale, latency;
    };
    const Case cases[] = {{2, 0, 1, 0, 0}, {2, 0, 2, 1, 0}, {2, 3, 2, 1, 3}, {2, 3, 4, 2, 6}, {1, -1, 3, 3, 0}};
    for (const Case& c : cases) {
        TransposedConvParams p = randomTransposed(1, 1, 1, 1, 1, false, 2);
        p.timeStride = c.timeStride;
        p.delay = c.delay;
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, transposedModel(p)));
        SpyLayer spy;
        model.layers.at("tconv")->addConsumer(&spy);
        EXPECT_EQ(c.latency, model.layers.at("tconv")->latencyFrames(c.scale));
        EXPECT_EQ(c.askedScale, spy.askedScale);
    }
}

TEST(TransposedConvLayer, EmittedFramesNeverChangeAfterwards) {
    TransposedConvParams p;
    p.kernelTime = 2;
    p.weights = {1.0f, 1.0f};
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, transposedModel(p)));
    SpyLayer spy;
    model.layers.at("tconv")->addConsumer(&spy);
    push(model, makeTensor({1, 2, 1}, {1, 2}));
    push(model, makeTensor({1, 2, 1}, {10, 20}));
    push(model, makeTensor({1, 2, 1}, {100, 200}));
    ASSERT_EQ(3u, spy.frames.size());
    EXPECT_EQ((std::vector<float>{1, 2}), valuesOf(spy.frames[0]));
    EXPECT_EQ((std::vector<float>{11, 22}), valuesOf(spy.frames[1]));
    EXPECT_EQ((std::vector<float>{110, 220}), valuesOf(spy.frames[2]));
}

TEST(TransposedConvLayer, FramesOfAnotherShapeAreRefused) {
    TransposedConvParams p = randomTransposed(2, 3, 2, 3, 2, true, 8);
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, transposedModel(p)));
    auto& layer = *model.layers.at("tconv");
    EXPECT_THROW(layer.process(Tensor({1, 4, 2}), nullptr), std::invalid_argument);
    EXPECT_THROW(layer.process(Tensor({1, 0, 3}), nullptr), std::invalid_argument);
    EXPECT_THROW(layer.process(Tensor({4, 3}), nullptr), std::invalid_argument);
    EXPECT_FALSE(layer.process(Tensor({0, 4, 3}), nullptr));
    layer.process(Tensor({1, 4, 3}), nullptr);
    EXPECT_THROW(layer.process(Tensor({1, 5, 3}), nullptr), std::invalid_argument);
}

TEST(TransposedConvLayer, HostileRecordsFailTheLoad) {
    const TransposedConvParams good = randomTransposed(2, 3, 2, 2, 2, true, 3);
    struct Case {
        const char* name;
        TransposedConvParams params;
    };
    std::vector<Case> cases;
    auto variant = [&](const char* name, auto change) {
        TransposedConvParams p = good;
        change(p);
        cases.push_back({name, p});
    };
    variant("time stride 0", [](TransposedConvParams& p) { p.timeStride = 0; });
    variant("negative freq stride", [](TransposedConvParams& p) { p.freqStride = -1; });
    variant("output channels 0", [](TransposedConvParams& p) { p.outChannels = 0; });
    variant("output channels differ from the kernel's", [](TransposedConvParams& p) { p.outChannels = 3; });
    variant("depthwise outputs differ from the inputs", [](TransposedConvParams& p) {
        p.kernelOut = 1;
        p.weights.resize(6);
        p.outChannels = 3;
        p.bias = {1, 2, 3};
    });
    variant("bias of the wrong size", [](TransposedConvParams& p) { p.bias.push_back(1.0f); });
    for (const Case& c : cases) {
        NeuralModel<float> model;
        EXPECT_FALSE(readModel(model, transposedModel(c.params))) << c.name;
    }
    const std::string body = transposedConvBody(good);
    const ModelFile cut = singleLayerModel("tconv", 3, body.substr(0, body.size() - 1));
    NeuralModel<float> model;
    EXPECT_FALSE(readModel(model, cut)) << "record cut short";
    EXPECT_TRUE(readModel(model, transposedModel(good)));
}

}  // namespace
}  // namespace tarvo::test
