/*
 * Tests a self-attention layer that, for each frame, can first replace every value by a weighted
 * sum over the last H frames. The weights are per channel, applied oldest first with the current
 * frame last. It then mixes channels per bin through a square Ch×Ch matrix and adds a per-bin
 * bias. A positive delay holds that many frames back, and a negative one emits nothing.
 * AttentionFixture pairs a loaded model with AttentionReference and drives both over one stream,
 * and further tests cover latency, shape checks, load limits, cost accounting and bit-exact
 * results on each CPU path.
 */
#include "RoundedOnce.h"
#include "nn/layers/SelfAttentionLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "LayerReferences.h"
#include "ModelBuilders.h"
#include "ModelTestSupport.h"
#include "RandomValues.h"
#include "SpyLayer.h"
#include "nn/LayerRegistry.h"
#include "nn/kernels/ChannelMix.h"
#include "platform/CpuPath.h"

namespace tarvo::test {
namespace {

constexpr int kSelfAttention = static_cast<int>(LayerType::SelfAttention);

// Versions before 4103 carry only mix and bias. From 4103 a delay byte and a history record
// follow.
std::string attentionBody(int32_t version, const TensorRecord& mix, const TensorRecord& bias, int delay,
                          const TensorRecord& history) {
    ByteWriter out;
    writeTensor(out, mix, version);
    writeTensor(out, bias, version);
    if (version >= 4103) {
        out.int8(delay);
        writeTensor(out, history, version);
    }
    return out.data();
}

ModelFile attentionModel(int32_t version, const std::string& body) {
    return singleLayerModel("attention", kSelfAttention, body, version);
}

std::vector<double> widened(const std::vector<float>& values) { return {values.begin(), values.end()}; }

// Bins and channels give the frame shape [bins, channels]. The mix is channels × channels, the
// bias bins × channels, and the history historyLength × channels.
struct AttentionCase {
    int32_t version;
    int delay;
    int historyLength;  // 0: an empty history record (or none before 4103)
    int bins;
    int channels;
};

// A model with one self-attention layer of random weights, and its reference.
struct AttentionFixture {
    // The fixed seeds 11, 12 and 13 give the same weights to every fixture of a shape. The
    // reference gets history and delay only from 4103 on, because older bodies do not carry them.
    explicit AttentionFixture(const AttentionCase& c)
        : shape(c),
          mix(randomValues(static_cast<size_t>(c.channels * c.channels), 11)),
          bias(randomValues(static_cast<size_t>(c.bins * c.channels), 12)),
          history(randomValues(static_cast<size_t>(c.historyLength * c.channels), 13)),
          file(attentionModel(c.version, attentionBody(c.version, {{c.channels, c.channels}, mix}, {{c.bins, c.channels}, bias},
                                                       c.delay, historyRecord(c)))),
          reference(c.bins, c.channels, widened(mix), widened(bias),
                    c.version >= 4103 ? widened(history) : std::vector<double>{}, c.version >= 4103 ? c.delay : 0) {}

    TensorRecord historyRecord(const AttentionCase& c) const {
        if (c.historyLength == 0) return {};
        return {{c.historyLength, c.channels}, history};
    }

    // The lambdas capture `this`, so the driver must not outlive or be separated from the fixture.
    StreamDriver driver() {
        return {.push = [this](const std::vector<float>& values, int32_t frames) {
                    const Tensor out = test::push(model, makeTensor({frames, bins(), channels()}, values));
                    return StreamDriver::Result{out.shape, valuesOf(out)};
                },
                .reset = [this] { model.reset(); },
                .step = [this](const ReferenceFrame& frame, ReferenceFrame& out) { return reference.step(frame, out); },
                .resetReference = [this] { reference.reset(); }};
    }
    int32_t bins() const { return shape.bins; }
    int32_t channels() const { return shape.channels; }

    // Declaration order matters: the initialisers of file and reference read mix, bias and
    // history, so those must come first.
    AttentionCase shape;
    std::vector<float> mix, bias, history;
    ModelFile file;
    AttentionReference reference;
    NeuralModel<float> model;
};

// Single frames and bundles of up to 5, 20 frames in all, so history rings and delays are crossed
// within and between pushes.
const std::vector<StreamPush> kStream = {{1}, {3}, {1}, {2}, {4, true}, {1}, {2}, {1, true}, {5}};

// The cases span the older layouts, an empty history, a delay without history, history with and
// without delay, one channel, a silenced layer and a wide one.
TEST(SelfAttentionLayer, MatchesReferenceOverAStreamInEveryMode) {
    const AttentionCase cases[] = {
        {4100, 0, 0, 3, 2},   // before delay and history: every push emits its frames mixed and biased
        {4102, 0, 0, 4, 3},
        {4103, 0, 0, 3, 2},   // an empty history record: no history
        {4103, 2, 0, 3, 2},   // the delay applies without history
        {4103, 0, 3, 4, 2},
        {4103, 2, 3, 4, 2},
        {4104, 1, 1, 2, 3},
        {4105, 3, 4, 5, 1},
        {4106, -1, 2, 3, 2},  // silenced
        {4106, 1, 5, 6, 4},
    };
    for (const AttentionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " delay " << c.delay << " H "
                                        << c.historyLength << " F " << c.bins << " Ch " << c.channels);
        AttentionFixture fixture(c);
        ASSERT_TRUE(readModel(fixture.model, fixture.file));
        expectStreamMatches(fixture.driver(), c.bins, c.channels, kStream, 1e-5);
    }
}

// Frames before the stream count as zero. Frame 1: 100·1 = 100, so 1 + 2·100 = 201. Frame 2: 10·1
// + 100·2 = 210, giving 421. Reset clears the ring, so 201 returns.
TEST(SelfAttentionLayer, HistoryWeighsOldestToNewestByHand) {
    // F = 1, Ch = 1, mix 2, bias 1, history weights 1, 10, 100 (oldest to newest).
    const std::string body = attentionBody(4103, {{1, 1}, {2}}, {{1, 1}, {1}}, 0, {{3, 1}, {1, 10, 100}});
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, attentionModel(4103, body)));
    EXPECT_EQ((std::vector<float>{201}), valuesOf(push(model, makeTensor({1, 1, 1}, {1}))));   // 1 + 2 * 100
    EXPECT_EQ((std::vector<float>{421}), valuesOf(push(model, makeTensor({1, 1, 1}, {2}))));   // 1 + 2 * 210
    // 1 + 2 * (1 + 20 + 300), then 1 + 2 * (2 + 30 + 400)
    EXPECT_EQ((std::vector<float>{643, 865}), valuesOf(push(model, makeTensor({2, 1, 1}, {3, 4}))));
    model.reset();
    EXPECT_EQ((std::vector<float>{201}), valuesOf(push(model, makeTensor({1, 1, 1}, {1}))));
}

// With delay 2, two frames stay inside the layer. Three more frames then release three, and delay
// −1 releases none. Neither case calls a flush.
TEST(SelfAttentionLayer, HeldBackFramesAreNeitherEmittedNorFlushed) {
    for (int delay : {2, -1}) {
        SCOPED_TRACE(delay);
        AttentionFixture fixture({4106, delay, 2, 2, 2});
        ASSERT_TRUE(readModel(fixture.model, fixture.file));
        SpyLayer spy;
        fixture.model.layers.at("attention")->addConsumer(&spy);
        push(fixture.model, makeTensor({2, 2, 2}, randomValues(8, 3)));
        EXPECT_TRUE(spy.frames.empty());
        push(fixture.model, makeTensor({3, 2, 2}, randomValues(12, 4)));
        EXPECT_EQ(0, spy.flushes);
        EXPECT_EQ(delay > 0 ? 3u : 0u, spy.frames.size());
        // Each emitted frame keeps its own values after the layer has moved on.
        if (spy.frames.size() == 3) {
            // Frames 0 and 2 must differ, so they do not share storage that later frames
            // overwrite.
            EXPECT_NE(valuesOf(spy.frames[0]), valuesOf(spy.frames[2]));
        }
    }
}

// Held-back frames stand for the scale each; a silenced layer (negative delay) passes its delay on as is.
TEST(SelfAttentionLayer, LatencyScalesTheDelay) {
    // The model latency equals a non-negative delay and is 0 when the delay is negative. At scale
    // 2 the consumers add 5 · 2 = 10. A delay of 2 gives 10 + 2·2 = 14 and a delay of 3 gives 16,
    // but −1 is added unscaled, giving 9.
    struct Case {
        int delay;
        int modelLatency;
        int latencyAtScale2;  // consumers answer 5 per unit of scale
    };
    for (const Case c : {Case{0, 0, 10}, Case{2, 2, 14}, Case{3, 3, 16}, Case{-1, 0, 9}}) {
        SCOPED_TRACE(c.delay);
        AttentionFixture fixture({4103, c.delay, 0, 2, 1});
        ASSERT_TRUE(readModel(fixture.model, fixture.file));
        EXPECT_EQ(c.modelLatency, fixture.model.latencyFrames);
        BaseLayer<float>& layer = *fixture.model.layers.at("attention");
        SpyLayer spy;
        spy.latencyPerScale = 5;
        // The spy replaces every other consumer, so the latency comes from it alone.
        layer.consumers = {&spy};
        EXPECT_EQ(c.latencyAtScale2, layer.latencyFrames(2));
    }
}

// Wrong bins, wrong channels and a rank-2 tensor are each refused with invalid_argument.
TEST(SelfAttentionLayer, FramesOfAnotherShapeAreRefused) {
    AttentionFixture fixture({4106, 1, 2, 3, 2});
    ASSERT_TRUE(readModel(fixture.model, fixture.file));
    EXPECT_THROW(push(fixture.model, makeTensor({1, 4, 2}, randomValues(8, 5))), std::invalid_argument);
    EXPECT_THROW(push(fixture.model, makeTensor({1, 3, 3}, randomValues(9, 5))), std::invalid_argument);
    EXPECT_THROW(push(fixture.model, makeTensor({3, 2}, randomValues(6, 5))), std::invalid_argument);
    // The layer is still usable with frames of its own shape.
    push(fixture.model, makeTensor({1, 3, 2}, randomValues(6, 5)));
    EXPECT_EQ((std::vector<int32_t>{1, 3, 2}), push(fixture.model, makeTensor({1, 3, 2}, randomValues(6, 6))).shape);
}

// Each case breaks one record, and the valid body at the end shows that the others alone are not
// the cause.
TEST(SelfAttentionLayer, RecordsOutsideTheLimitsFailTheLoad) {
    const TensorRecord mix{{2, 2}, {1, 0, 0, 1}};
    const TensorRecord bias{{3, 2}, {0, 0, 0, 0, 0, 0}};
    const TensorRecord history{{2, 2}, {1, 1, 1, 1}};
    struct Case {
        const char* what;
        TensorRecord mix, bias, history;
    };
    const Case cases[] = {
        {"no mix weights", {}, bias, history},
        {"mix weights not square", {{2, 3}, {1, 2, 3, 4, 5, 6}}, bias, history},
        {"mix weights of rank 1", {{4}, {1, 0, 0, 1}}, bias, history},
        {"no bias", mix, {}, history},
        {"bias of other channels", mix, {{2, 3}, {0, 0, 0, 0, 0, 0}}, history},
        {"bias without bins", mix, {{0, 2}}, history},
        {"history of other channels", mix, bias, {{2, 1}, {1, 1}}},
        {"history of rank 1", mix, bias, {{2}, {1, 1}}},
        {"history of rank 3", mix, bias, {{2, 1, 2}, {1, 1, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NeuralModel<float> model;
        EXPECT_FALSE(readModel(model, attentionModel(4106, attentionBody(4106, c.mix, c.bias, 0, c.history))));
    }
    NeuralModel<float> valid;
    EXPECT_TRUE(readModel(valid, attentionModel(4106, attentionBody(4106, mix, bias, 0, history))));
}

// (2^20 + 1) × 64 × 1 = 2^26 + 64 floats, just past the limit.
TEST(SelfAttentionLayer, HistoryRingBeyondTheStateLimitFailsTheLoad) {
    // 2^20 + 1 history positions of 64 bins, one channel: the ring would pass 2^26 floats.
    const int32_t length = (1 << 20) + 1;
    const std::string body = attentionBody(4106, {{1, 1}, {1}}, {{64, 1}, std::vector<float>(64, 0.0f)}, 0,
                                           {{length, 1}, std::vector<float>(static_cast<size_t>(length), 0.5f)});
    NeuralModel<float> model;
    EXPECT_FALSE(readModel(model, attentionModel(4106, body)));
}

// The mix runs whole panels of output channels, however few the frame has: a layer on one channel costs a
// panel's lanes a bin, not one multiply-add, and is counted so (files of such layers ran 14 times their count).
TEST(SelfAttentionLayer, FewChannelsAreCountedAtAWholePanelABin) {
    // Many bins make the per-bin cost dominate. The channel counts sit on both sides of 32.
    constexpr int kBins = 4096;
    for (int channels : {1, 2, 8, 31, 32, 33}) {
        SCOPED_TRACE(channels);
        AttentionFixture fixture({4106, 0, 0, kBins, channels});
        ASSERT_TRUE(readModel(fixture.model, fixture.file));
        FlowCost cost;
        ASSERT_TRUE(fixture.model.layers.at("attention")->flow({FrameFlow{kBins, channels}}, cost).passes());
        // The counted work must be at least bins × channelMixPackedSize(channels), not bins ×
        // channels².
        EXPECT_GE(cost.perFrameIn.work, int64_t{kBins} * kernels::channelMixPackedSize(channels));
    }
}

// The frames of a stream through the layer in float, each value fusing one term at a time: the history from
// 0, oldest frame first, then the mixing from the bias, input channel 0 first.
std::vector<std::vector<float>> fusedAttention(const AttentionFixture& fx, const std::vector<std::vector<float>>& frames) {
    // The history weight for flat index i is taken from channel i % channels, since i = f·channels
    // + c.
    const int32_t bins = fx.bins(), channels = fx.channels(), length = fx.shape.historyLength;
    std::vector<std::vector<float>> outputs;
    for (size_t t = 0; t < frames.size(); ++t) {
        std::vector<float> source = frames[t];
        if (length > 0)
            for (int32_t i = 0; i < bins * channels; ++i) {
                float acc = 0.0f;
                for (int32_t h = 0; h < length; ++h) {
                    // h = length − 1 is the current frame t, and h = 0 the oldest. For example,
                    // with length 3 at t = 1, h = 0 reaches frame −1 and so reads zero.
                    const int64_t frame = int64_t(t) - (length - 1 - h);  // before the stream: zero
                    const float past = frame < 0 ? 0.0f : frames[size_t(frame)][size_t(i)];
                    acc = test::roundedOnce(fx.history[size_t(h * channels + i % channels)], past, acc);
                }
                source[size_t(i)] = acc;
            }
        std::vector<float> y(size_t(bins) * channels);
        for (int32_t f = 0; f < bins; ++f)
            for (int32_t co = 0; co < channels; ++co) {
                float acc = fx.bias[size_t(f * channels + co)];
                for (int32_t ci = 0; ci < channels; ++ci)
                    acc = test::roundedOnce(source[size_t(f * channels + ci)], fx.mix[size_t(ci * channels + co)], acc);
                y[size_t(f * channels + co)] = acc;
            }
        outputs.push_back(std::move(y));
    }
    return outputs;
}

// Every CPU path gives the bits of the fused reference, at sizes around the kernel's tiles and panels and
// with the history ring turning over several times.
TEST(SelfAttentionLayer, EveryCpuPathGivesTheFusedReferenceBitForBit) {
    // The sizes sit off and on tile edges, include a case with no history and a 1×1 case, and 7
    // frames turn each history ring at least once more.
    const AttentionCase cases[] = {{4106, 0, 3, 13, 33}, {4106, 0, 0, 5, 16}, {4106, 0, 4, 24, 70}, {4106, 0, 1, 1, 1}};
    for (const AttentionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "H " << c.historyLength << " F " << c.bins << " Ch " << c.channels);
        AttentionFixture fixture(c);
        std::vector<std::vector<float>> frames;
        for (uint32_t t = 0; t < 7; ++t) frames.push_back(randomValues(size_t(c.bins) * c.channels, 40 + t, -2.0f, 2.0f));
        const auto expected = fusedAttention(fixture, frames);
        // Each path gets a fresh model loaded under its own scoped setting, so every ring starts
        // empty.
        for (platform::CpuPath path : platform::supportedCpuPaths()) {
            SCOPED_TRACE(platform::cpuPathName(path));
            platform::ScopedCpuPath scoped(path);
            NeuralModel<float> model;
            ASSERT_TRUE(readModel(model, fixture.file));
            for (size_t t = 0; t < frames.size(); ++t)
                EXPECT_EQ(expected[t], valuesOf(push(model, makeTensor({1, c.bins, c.channels}, frames[t])))) << "frame " << t;
        }
    }
}

}  // namespace
}  // namespace tarvo::test
