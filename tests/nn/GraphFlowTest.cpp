#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BurstModels.h"
#include "ConvReference.h"
#include "HostileShapes.h"
#include "LayerBodies.h"
#include "ModelBuilders.h"
#include "ModelTestSupport.h"
#include "SeparatorModel.h"
#include "TarvoEngine.h"
#include "TempFile.h"
#include "nn/BaseQueuedLayer.h"
#include "nn/ModelLimits.h"

namespace tarvo::test {
namespace {

// One transposed convolution on a real/imaginary packing of `bins` bins of one channel.
ModelFile upsampler(int bins, int timeStride, int freqStride, int outChannels = 2) {
    TransposedConvParams p;
    p.kernelTime = 2;
    p.kernelFreq = 3;
    p.kernelOut = p.outChannels = outChannels;
    p.inChannels = 2;
    p.weights.assign(static_cast<size_t>(2 * 3 * outChannels * 2), 0.01f);
    p.bias.assign(static_cast<size_t>(outChannels), 0.1f);
    p.timeStride = timeStride;
    p.freqStride = freqStride;
    ModelFile file;
    file.inputPacking = {.code = 4, .count = bins};
    file.outputPacking = {.code = 4, .count = bins};
    file.layers = {LayerRecord{.name = "tconv", .typeCode = 3, .inputs = {"input"}, .body = transposedConvBody(p)}};
    file.outputSource = "tconv";
    return file;
}

// 238 bytes that loaded, then took seconds and gigabytes per frame: every input frame completes 115
// output frames of 28,424 x 117 bins on 2 channels.
ModelFile hostileUpsampler() {
    ModelFile file = upsampler(28424, 115, 117);
    file.outputMode = 117;
    file.numOutputChannels = 116;
    return file;
}

// `count` upsamplers of time stride 127 one after the other, on frames of one bin.
ModelFile upsamplerChain(int count) {
    ModelFile file = upsampler(1, 127, 1);
    for (int i = 1; i < count; ++i) {
        LayerRecord next = file.layers.front();
        next.name = "tconv" + std::to_string(i);
        next.inputs = {file.layers.back().name};
        file.layers.push_back(next);
    }
    file.outputSource = file.layers.back().name;
    return file;
}

bool loads(const ModelFile& file) {
    NeuralModel<float> model;
    return readModel(model, file);
}

TEST(GraphFlow, HostileUpsamplerFailsEveryLoad) {
    const ModelFile file = hostileUpsampler();
    ASSERT_EQ(238u, file.bytes().size());
    EXPECT_FALSE(loads(file));

    TempFile path("hostile.model");
    file.writeTo(path.path());
    EXPECT_EQ(nullptr, tarvoCreateModel(path.path().c_str()));
    EXPECT_EQ(nullptr, tarvoCreateProcessor(path.path().c_str(), 2, 48000.0));
    const char* paths[] = {path.path().c_str(), path.path().c_str()};
    EXPECT_EQ(nullptr, tarvoCreateStemSeparator(2, paths, 2, 48000.0));
}

// The model that the benchmarks run.
TEST(GraphFlow, SeparatorModelLoads) {
    NeuralModel<float> model;
    EXPECT_TRUE(model.read(std::make_shared<MemoryInputStream>(bench::writeSeparatorModel())));
}

// One layer record after another, each reading the one before.
ModelFile chainOf(ModelFile file, const std::vector<std::pair<int, std::string>>& layers) {
    std::string previous = "input";
    for (size_t i = 0; i < layers.size(); ++i) {
        const std::string name = "layer" + std::to_string(i);
        file.layers.push_back(LayerRecord{.name = name, .typeCode = layers[i].first, .inputs = {previous},
                                          .body = layers[i].second});
        previous = name;
    }
    file.outputSource = previous;
    return file;
}

ConvParams convolution(int kernelTime, int outChannels, int timeStride = 1) {
    ConvParams p;
    p.kernelTime = kernelTime;
    p.kernelFreq = 16;
    p.kernelIn = 2;
    p.outChannels = outChannels;
    p.weights.assign(static_cast<size_t>(kernelTime) * 16 * 2 * outChannels, 0.01f);
    p.timeStride = timeStride;
    return p;
}

// What a convolution(1, 2) keeps beside the 16 x 2 x 2 weights of its record, which count apart: the same
// packed with its two output channels padded to a block of 16.
constexpr int64_t kConvWeightFloats = 16 * 2 * 16;

TransposedConvParams upsampling(int timeStride) {
    TransposedConvParams p;
    p.kernelOut = p.outChannels = p.inChannels = 2;
    p.weights.assign(4, 0.01f);
    p.timeStride = timeStride;
    return p;
}

// A convolution of kernelTime x 16 taps from 2 into 16 channels on 16,384 bins: 2^23 multiply-adds per
// time tap and frame, at `hop` samples of 48 kHz a frame.
ModelFile convolutionAtHop(int kernelTime, int hop) {
    ModelFile file = chainOf(ModelFile{}, {{2, convBody(convolution(kernelTime, 16))}});
    file.inputPacking = {.code = 4, .count = 16384};
    file.hopSize = hop;
    return file;
}

// Down by 127 in time and up again: one frame per model frame on average, but 127 made at once, each
// through a convolution of kernelTime x 16 taps from 2 channels into 1 on 16,384 bins.
ModelFile burstThroughConvolution(int kernelTime) {
    ModelFile file = chainOf(ModelFile{}, {{2, convBody(convolution(1, 2, 127))},
                                           {3, transposedConvBody(upsampling(127))},
                                           {2, convBody(convolution(kernelTime, 1))}});
    file.inputPacking = {.code = 4, .count = 16384};
    return file;
}

ModelFile atHop(ModelFile file, int hop) {
    file.hopSize = hop;
    return file;
}

// Pairs of files a step apart, one on each side of a bound: the frames a model frame makes (transposed
// convolutions that multiply them) and the spectra they unpack into, their size, the work per second of
// audio, and the work of one push. Counted work is in calibrated units: a kernel lane's multiply-add, values
// packed and unpacked at what they cost.
TEST(GraphFlow, RefusesFilesPastTheFrameBounds) {
    const struct {
        const char* what;
        ModelFile file;
        bool loads;
    } cases[] = {
        {"16,129 frames of 2 values a push, 11.7 pushes a second", atHop(upsamplerChain(2), 4096), true},
        {"2 million frames of 2 values a push", atHop(upsamplerChain(3), 4096), false},
        {"127 frames of 20 x 2^15 values a push", atHop(upsampler(16384, 127, 20), 4096), true},
        {"127 frames of 21 x 2^15 values a push", atHop(upsampler(16384, 127, 21), 4096), false},
        {"2^28 units a frame, 3,000 frames a second", convolutionAtHop(16, 16), true},
        {"2^28 units a frame, 6,000 frames a second", convolutionAtHop(16, 8), false},
        {"2^34 units in the busiest push", burstThroughConvolution(16), true},
        {"2^35 units in the busiest push", burstThroughConvolution(32), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.loads, loads(c.file)) << c.what;
}

// Frames pass depth first, so a layer handed frames one at a time holds one of them in its block however
// many a push brings. Down by 127 in time and up again makes pushes of 127 frames of 1,024 x 2 values;
// what each layer appended after the upsampler adds to the load's count, worked out from what it allocates:
// a ReLU its output block; a one-frame convolution its ring of one frame and its output block; a sum of the
// upsampler's frames and their ReLU the ReLU, its own block and, in each queue, a copy of every frame of
// the push with, carried from push to push, the frames the upsampler makes ahead of the push's last (126),
// the one being combined and the slack.
TEST(GraphFlow, LayersAfterAnUpsamplerHoldOneFrameOfItsBurst) {
    constexpr int64_t kValues = 1024 * 2;
    constexpr int64_t kBlock = kValues + kFrameBlockFloats;
    constexpr int64_t kBurst = 127;
    const auto upsampled = [](std::vector<LayerRecord> appended) {
        ModelFile file = chainOf(ModelFile{}, {{2, convBody(convolution(1, 2, 127))},
                                               {3, transposedConvBody(upsampling(127))}});
        file.inputPacking = {.code = 4, .count = 1024};
        for (LayerRecord& layer : appended) file.layers.push_back(std::move(layer));
        file.outputSource = file.layers.back().name;
        return file;
    };
    const LayerRecord relu{.name = "relu", .typeCode = 4, .inputs = {"layer1"}};
    const LayerRecord conv{.name = "conv", .typeCode = 2, .inputs = {"layer1"}, .body = convBody(convolution(1, 2))};
    const LayerRecord sum{.name = "sum", .typeCode = 18, .inputs = {"layer1", "relu"}, .multiInput = true,
                          .body = arithmeticBody(2)};
    const int64_t queuedBySum = 2 * (kBurst + 126 + 1 + kHeldFrameSlack) * (kValues + kHeldFrameFloats);
    const struct {
        const char* what;
        std::vector<LayerRecord> appended;
        int64_t added;
    } cases[] = {
        {"a ReLU", {relu}, kBlock},
        {"a one-frame convolution of 16 frequency taps", {conv}, kValues + kBlock + kConvWeightFloats},
        {"a sum with a ReLU", {relu, sum}, kBlock + kBlock + queuedBySum},
    };
    NeuralModel<float> bare;
    ASSERT_TRUE(readModel(bare, upsampled({})));
    for (const auto& c : cases) {
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, upsampled(c.appended))) << c.what;
        // The layer objects count apart from their frames.
        const int64_t frames = model.frameCost.memory - model.objectFloats;
        EXPECT_EQ(c.added, frames - (bare.frameCost.memory - bare.objectFloats)) << c.what;
    }
}

// A sum waits for its slowest input: the 127 frames that come back up in one push meet the model's input,
// one frame a push, so the sum hands on one frame a push, and none sooner than the input's. What streams
// keeps to that.
TEST(GraphFlow, JoinHandsOnNoMoreFramesAPushThanItsSlowestInputBrings) {
    ModelFile file = chainOf(ModelFile{}, {{2, convBody(convolution(1, 2, 127))},
                                           {3, transposedConvBody(upsampling(127))}});
    file.inputPacking = {.code = 4, .count = 8};
    file.layers.push_back({.name = "sum", .typeCode = 18, .inputs = {"layer1", "input"}, .multiInput = true,
                           .body = arithmeticBody(2)});
    file.outputSource = "sum";
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, file));
    EXPECT_EQ(1, model.outputTiming.burst);
    EXPECT_EQ(0.0, model.outputTiming.early);
    const Tensor frame = makeTensor({1, 8, 2}, std::vector<float>(16, 1.0f));
    for (int t = 0; t < 3 * 127; ++t) {
        const Tensor result = push(model, frame);
        ASSERT_EQ((std::vector<int32_t>{1, 8, 2}), result.shape) << t;
    }
}

// A tensor of F frames goes through element-wise layers as one tensor, so each holds F frames at once; a
// convolution hands its frames on one at a time, and the layers after it hold one. The output layer keeps
// all F and copies them into one tensor. Frames of 8 x 2 values through ReLU, ReLU, one-frame convolution, ReLU.
TEST(GraphFlow, TensorOfManyFramesIsHeldWholeUntilALayerHandsItOnFrameByFrame) {
    ModelFile file = chainOf(ModelFile{}, {{4, std::string()}, {4, std::string()},
                                           {2, convBody(convolution(1, 2))}, {4, std::string()}});
    file.inputPacking = {.code = 4, .count = 8};
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, file));
    std::vector<BaseLayer<float>*> inOrder{model.layers.at("input").get()};
    for (const char* name : {"layer0", "layer1", "layer2", "layer3", "output"})
        inOrder.push_back(model.layers.at(name).get());
    constexpr int64_t kValues = 16;
    constexpr int64_t kBlock = kValues + kFrameBlockFloats;
    for (const int64_t frames : {1, 8, 100}) {
        ModelCost cost;
        followFrames(inOrder, {8, 2}, frames, {}, cost);
        const int64_t reluBlocks = 2 * frames * kBlock + kBlock;
        const int64_t convolution = kValues + kBlock + kConvWeightFloats;  // its ring, its block, its weights
        const int64_t output = frames * (kBlock + kValues);
        EXPECT_EQ(reluBlocks + convolution + output, cost.memory) << frames;
    }
}

// A layer that does nothing but read `floats` of what it keeps for every frame, in `pattern`.
class KeptReader : public BaseLayer<float> {
public:
    KeptReader(int64_t floats, ReadPattern pattern) : floats_(floats), pattern_(pattern) {}
    bool process(const Tensor&, const BaseLayer<float>*) override { return false; }
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override {
        if (inputs.empty() || !inputs.front().passes()) return {};
        cost.perFrameIn.addReads(floats_, pattern_);
        return inputs.front();
    }

private:
    int64_t floats_;
    ReadPattern pattern_;
};

// A read's cost follows what the whole frame reads, not what its own layer reads: chains of layers that
// each read 4,096 floats of one-value frames read from a core's caches while the chain's reads fit them, from
// the last-level cache past them, and from memory past that. Worked by hand: a chain of k reads 4,096 k floats
// of its own, touches k layers as it hands them frames, and passes k one-value frames; read in runs the
// prefetchers follow, each of the k runs starts with line waits once the reads are past a core's caches.
TEST(GraphFlow, ReadsArePricedByWhatTheWholeFrameReads) {
    constexpr int64_t kReads = 4096;
    struct Case {
        int layers;
        double ReadLevels::*level;
    };
    const Case cases[] = {{1, &ReadLevels::core}, {15, &ReadLevels::core}, {64, &ReadLevels::shared},
                          {490, &ReadLevels::shared}, {2048, &ReadLevels::memory}};
    constexpr auto kScattered = static_cast<size_t>(ReadPattern::scattered);
    for (size_t p = 0; p < kReadPatterns; ++p) {
        const auto pattern = static_cast<ReadPattern>(p);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(p) + ": " + std::to_string(c.layers) + " layers");
            InputLayer<float> input;
            std::vector<std::unique_ptr<KeptReader>> chain;
            std::vector<BaseLayer<float>*> inOrder{&input};
            for (int i = 0; i < c.layers; ++i) {
                chain.push_back(std::make_unique<KeptReader>(kReads, pattern));
                inOrder.back()->consumers.push_back(chain.back().get());
                inOrder.push_back(chain.back().get());
            }
            ModelCost cost;
            followFrames(inOrder, {1, 1}, 1, {}, cost);
            const int64_t reads = kReads * c.layers, visits = kLayerVisitFloats * c.layers;
            EXPECT_EQ(reads + visits + c.layers, cost.workingSet);
            EXPECT_DOUBLE_EQ(kReadLevels[p].*c.level, readLevelCost(pattern, cost.workingSet));
            EXPECT_DOUBLE_EQ(kReadLevels[kScattered].*c.level, readLevelCost(ReadPattern::scattered, cost.workingSet));
            const int64_t starts =
                followedRuns(pattern) ? cappedScale(c.layers, kRunStartLines * lineWaitCost(cost.workingSet)) : 0;
            if (followedRuns(pattern)) EXPECT_EQ(c.level == &ReadLevels::core, starts == 0);
            const int64_t expected =
                p == kScattered ? readCost(reads + visits, pattern, cost.workingSet)
                                : readCost(reads, pattern, cost.workingSet) +
                                      readCost(visits, ReadPattern::scattered, cost.workingSet) + starts;
            EXPECT_EQ(expected, cost.work);
            EXPECT_EQ(cost.work, cost.pushWork);
        }
    }
}

// Separators whose blocks come back up through upsamplers, level by level or in chains that make bursts of
// 16, load at 2 and 8 blocks; the smaller stream through two rounds of their slowest level (a frame every
// 32 model frames).
TEST(GraphFlow, SeparatorsOfUpsamplingBlocksLoadAndStream) {
    const std::vector<float> values = congruentialValues(1024 * 4, 5);
    for (const bool chains : {false, true}) {
        for (const int blocks : {2, 8}) {
            NeuralModel<float> model;
            ASSERT_TRUE(readModel(model, upsampledSeparator(blocks, {.chains = chains}).file)) << blocks << chains;
            if (blocks > 2) continue;
            int64_t frames = 0;
            for (int t = 0; t < 64 + model.latencyFrames; ++t) {
                const Tensor result = push(model, makeTensor({1, 1024, 4}, values));
                const std::vector<float> masks = valuesOf(result);
                frames += result.shape.empty() ? 0 : result.shape[0];
                ASSERT_TRUE(std::all_of(masks.begin(), masks.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }))
                    << blocks << chains << " " << t;
            }
            EXPECT_GE(frames, 64) << blocks << chains;
        }
    }
}

// Down by 127 twice and up by 127 twice: one frame per model frame, but up to 16,129 made at once, of 2
// columns, which unpack into spectra of 257 bins at the model's rate, and of 8,193 bins for a processor at
// 32 times that rate, which would take 264 million complex values. The processor has one channel: it mixes
// and transforms back all 16,129 spectra in that push, which two channels would take past the push bound.
TEST(GraphFlow, ProcessorBoundsUnpackingAtItsOwnFftSize) {
    for (const double modelRate : {48000.0, 1500.0}) {
        ModelFile file = chainOf(ModelFile{}, {{2, convBody(convolution(1, 2, 127))},
                                               {2, convBody(convolution(1, 2, 127))},
                                               {3, transposedConvBody(upsampling(127))},
                                               {3, transposedConvBody(upsampling(127))}});
        file.inputPacking = {.code = 4, .count = 256};
        file.outputPacking = {.code = 4, .count = 256};
        file.sampleRate = modelRate;
        TempFile path("burst.model");
        file.writeTo(path.path());
        void* model = tarvoCreateModel(path.path().c_str());
        EXPECT_NE(nullptr, model) << modelRate;
        tarvoDeleteModel(model);
        void* processor = tarvoCreateProcessor(path.path().c_str(), 1, 48000.0);
        EXPECT_EQ(modelRate == 48000.0, processor != nullptr) << modelRate;
        tarvoDeleteProcessor(processor);
    }
}

// Branches that join must bring their frames at one rate; the queue of a faster one would grow for as
// long as the model runs.
TEST(GraphFlow, JoinsOfBranchesAtDifferentFrameRatesFailTheLoad) {
    const auto joined = [](const std::string& firstBody, int firstType, const std::string& secondBody, int secondType) {
        ModelFile file;
        file.inputPacking = {.code = 4, .count = 8};
        file.layers = {LayerRecord{.name = "a", .typeCode = firstType, .inputs = {"input"}, .body = firstBody},
                       LayerRecord{.name = "b", .typeCode = secondType, .inputs = {"input"}, .body = secondBody},
                       LayerRecord{.name = "join", .typeCode = 9, .inputs = {"a", "b"}, .multiInput = true}};
        file.outputSource = "join";
        return file;
    };
    const std::string everyOther = convBody(convolution(1, 2, 2));
    const std::string everyThird = convBody(convolution(1, 2, 3));
    const std::string delayed = convBody([] {
        ConvParams p = convolution(1, 2, 2);
        p.delay = 9;
        return p;
    }());
    const std::string silent = selfAttentionBody(
        {.bins = 8, .channels = 2, .mix = {1, 0, 0, 1}, .bias = std::vector<float>(16, 0.0f), .delay = -1, .history = {}},
        {});
    const struct {
        const char* what;
        ModelFile file;
        bool loads;
    } cases[] = {
        {"both every other frame", joined(everyOther, 2, everyOther, 2), true},
        {"every other frame, one branch 9 frames later", joined(everyOther, 2, delayed, 2), true},
        {"every frame and every other frame", joined(std::string(), 4, everyOther, 2), false},
        {"every other and every third frame", joined(everyOther, 2, everyThird, 2), false},
        {"every frame and none", joined(std::string(), 4, silent, 19), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.loads, loads(c.file)) << c.what;
}

// A branch 100 frames late: the other input of the join holds 100 frames from push to push, and is allowed
// little more than that.
TEST(GraphFlow, JoinInputsHoldWhatTheDelaySpreadMakesThemHold) {
    ModelFile file;
    file.inputPacking = {.code = 4, .count = 8};
    file.layers = {
        LayerRecord{.name = "late", .typeCode = 19, .inputs = {"input"},
                    .body = selfAttentionBody({.bins = 8, .channels = 2, .mix = {1, 0, 0, 1},
                                               .bias = std::vector<float>(16, 0.0f), .delay = 100, .history = {}},
                                              {})},
        LayerRecord{.name = "now", .typeCode = 4, .inputs = {"input"}},
        LayerRecord{.name = "join", .typeCode = 18, .inputs = {"now", "late"}, .multiInput = true,
                    .body = arithmeticBody(2)},
    };
    file.outputSource = "join";
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, file));
    const auto& join = dynamic_cast<const BaseQueuedLayer<float>&>(*model.layers.at("join"));
    const Tensor frame = makeTensor({1, 8, 2}, std::vector<float>(16, 1.0f));
    size_t mostHeld = 0;
    for (int t = 0; t < 300; ++t) {
        ASSERT_NO_THROW(push(model, frame)) << t;
        mostHeld = std::max(mostHeld, join.queues.front().pending.size());
    }
    EXPECT_EQ(100u, mostHeld);
    EXPECT_LE(mostHeld, join.queues.front().heldLimit);
    EXPECT_GE(mostHeld + 2 + size_t(kHeldFrameSlack), join.queues.front().heldLimit);
}

// Frames of one bin on two channels into a convolution whose dilated ring holds 33,554,417 of them: two
// values each with a frequency stride of 1, right at the bound on a layer's state; a frequency stride of 2
// lays each frame out in two phases and doubles it. Loading counts the ring the first frame allocates and
// what follows it, and refuses the layer only where the layer itself would.
TEST(GraphFlow, ConvolutionStateIsCountedAsItsFirstFrameAllocatesIt) {
    const auto dilated = [](int freqStride) {
        ConvParams p;
        p.kernelTime = 264209;
        p.kernelIn = 2;
        p.weights.assign(static_cast<size_t>(p.kernelTime) * 2, 0.5f);
        p.dilation = 127;
        p.freqStride = freqStride;
        ModelFile file = chainOf(ModelFile{}, {{2, convBody(p)}, {4, std::string()}});
        file.inputPacking = {.code = 4, .count = 1};
        return file;
    };
    constexpr int64_t kRing = int64_t{264208} * 127 + 1;
    static_assert(2 * kRing <= kMaxLayerStateElements && 2 * (kRing + 127) > kMaxLayerStateElements);
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, dilated(1)));
    EXPECT_GE(model.frameCost.memory, 2 * kRing + 1);  // the ring, and the frames after it
    EXPECT_EQ((std::vector<int32_t>{1, 1, 1}), push(model, makeTensor({1, 1, 2}, {1.0f, 2.0f})).shape);
    EXPECT_FALSE(loads(dilated(2)));
}

// A flush from the strided convolution before a ladder of sums passes a layer only on its way to the frames
// the last upsampler holds, each path it takes releasing one. What loading counts for it grows by the same
// amount with every rung (two more layers on the way to each frame the upsampler can hold), where walking
// every path would double it.
TEST(GraphFlow, FlushesAreCountedByTheFramesTheyReleaseNotByThePaths) {
    const auto work = [](int rungs) {
        NeuralModel<float> model;
        EXPECT_TRUE(readModel(model, flushLadder(1, rungs, 2))) << rungs << " rungs";
        return model.frameCost.work;
    };
    const int64_t rung = work(11) - work(10);
    EXPECT_GT(rung, 0);
    EXPECT_EQ(rung, work(21) - work(20));
    EXPECT_EQ(rung, work(41) - work(40));
}

}  // namespace
}  // namespace tarvo::test
