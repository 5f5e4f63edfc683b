/*
 * Checks the streaming separable channel convolution against a frame-by-frame reference, a
 * hand-worked case and edge cases. The layer filters each channel along time with one set of taps,
 * then along frequency with another. ConvFixture builds a one-layer model file from random taps
 * and a matching reference. Each test reads that file into the fixture's model, and a StreamDriver
 * then pushes the same frames through both the model and the reference and compares them.
 */
#include "nn/layers/SeparableChannelConvLayer.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "LayerReferences.h"
#include "ModelBuilders.h"
#include "ModelTestSupport.h"
#include "RandomValues.h"
#include "SpyLayer.h"
#include "nn/LayerRegistry.h"

namespace tarvo::test {
namespace {

constexpr int kSeparableChannelConv = static_cast<int>(LayerType::SeparableChannelConv);

// The layer body is the time tap tensor followed directly by the frequency tap tensor, both
// encoded for the same file version.
ModelFile sepConvModel(int32_t version, const TensorRecord& time, const TensorRecord& freq) {
    return singleLayerModel("sepconv", kSeparableChannelConv, tensorBytes(time, version) + tensorBytes(freq, version),
                            version);
}

struct ConvCase {
    int32_t version;
    int kernelTime;
    int kernelFreq;
    int bins;
    int channels;
};

// A model with one separable channel convolution of random taps, and its reference.
struct ConvFixture {
    // Members are built in declaration order, so time and freq exist before file and reference
    // copy them; moving those fields below file or reference would read them uninitialised.
    explicit ConvFixture(const ConvCase& c)
        : shape(c), time(randomValues(static_cast<size_t>(c.kernelTime), 21)),
          freq(randomValues(static_cast<size_t>(c.kernelFreq), 22)),
          file(sepConvModel(c.version, {{c.kernelTime}, time}, {{c.kernelFreq}, freq})),
          reference(c.bins, c.channels, {time.begin(), time.end()}, {freq.begin(), freq.end()}) {}

    // Every lambda captures this, so the fixture must stay where it is and outlive the driver;
    // push and reset drive the model, step and resetReference drive the reference.
    StreamDriver driver() {
        return {.push = [this](const std::vector<float>& values, int32_t frames) {
                    const Tensor out = test::push(model, makeTensor({frames, shape.bins, shape.channels}, values));
                    return StreamDriver::Result{out.shape, valuesOf(out)};
                },
                .reset = [this] { model.reset(); },
                .step = [this](const ReferenceFrame& frame, ReferenceFrame& out) { return reference.step(frame, out); },
                .resetReference = [this] { reference.reset(); }};
    }
    // at throws if no layer is named sepconv, and the reference cast throws std::bad_cast if that
    // layer has another type.
    SeparableChannelConvLayer<float>& layer() {
        return dynamic_cast<SeparableChannelConvLayer<float>&>(*model.layers.at("sepconv"));
    }

    ConvCase shape;
    std::vector<float> time, freq;
    ModelFile file;
    SeparableConvReference reference;
    NeuralModel<float> model;
};

const std::vector<StreamPush> kStream = {{1}, {3}, {1}, {2}, {4}, {2, true}, {1}, {6}, {1, true}, {1}, {3}};

TEST(SeparableChannelConvLayer, MatchesReferenceOverAStream) {
    const ConvCase cases[] = {
        {4106, 1, 1, 4, 1},  // a plain gain
        {4100, 2, 3, 5, 2},  // tap 0 is the previous frame, zero at first
        {4106, 3, 3, 5, 2},
        {4103, 4, 4, 6, 3},  // even kernels: the centre sits left of the middle
        {4106, 5, 5, 7, 2},
        {4106, 7, 2, 3, 4},
        {4106, 3, 9, 3, 2},  // frequency taps reaching past both edges of the frame
        {4105, 6, 1, 1, 1},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " kernel " << c.kernelTime << "x" << c.kernelFreq
                                        << " F " << c.bins << " Ch " << c.channels);
        ConvFixture fixture(c);
        ASSERT_TRUE(readModel(fixture.model, fixture.file));
        // A kernel of T time taps holds back (T + 1) / 2 - 1 frames: 1 or 2 taps give 0, 3 or 4
        // give 1, 5 give 2, 7 give 3.
        EXPECT_EQ((c.kernelTime + 1) / 2 - 1, fixture.model.latencyFrames) << "the frames held back";
        expectStreamMatches(fixture.driver(), c.bins, c.channels, kStream, 1e-5);
    }
}

TEST(SeparableChannelConvLayer, FiltersTimeThenFrequencyByHand) {
    // Time taps: previous frame 1, two back 10, current 100. Frequency taps around the centre: 2, 3, 5.
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, sepConvModel(4106, {{3}, {1, 10, 100}}, {{3}, {2, 3, 5}})));
    EXPECT_TRUE(push(model, makeTensor({1, 3, 1}, {1, 0, 0})).shape.empty());
    // temp [1, 100, 0]; then temp [10, 1, 100]
    const Tensor out = push(model, makeTensor({2, 3, 1}, {0, 1, 0, 0, 0, 1}));
    EXPECT_EQ((std::vector<int32_t>{2, 3, 1}), out.shape);
    // Frequency tap 5 weights the bin below, 3 the bin itself and 2 the bin above, with zeros past
    // the edges: from temp [1, 100, 0], bin 0 is 3*1 + 2*100 = 203 and bin 1 is 5*1 + 3*100 = 305.
    EXPECT_EQ((std::vector<float>{203, 305, 500, 32, 253, 305}), valuesOf(out));
}

TEST(SeparableChannelConvLayer, HoldsBackWithoutFlushingAndKeepsEmittedFrames) {
    ConvFixture fixture({4106, 5, 3, 2, 2});  // two frames held back
    ASSERT_TRUE(readModel(fixture.model, fixture.file));
    SpyLayer spy;
    fixture.model.layers.at("sepconv")->addConsumer(&spy);
    push(fixture.model, makeTensor({2, 2, 2}, randomValues(8, 1)));
    // Five time taps hold back two frames, so two frames give nothing out, and holding back is not
    // reported as a flush.
    EXPECT_TRUE(spy.frames.empty());
    EXPECT_EQ(0, spy.flushes);
    push(fixture.model, makeTensor({3, 2, 2}, randomValues(12, 2)));
    ASSERT_EQ(3u, spy.frames.size());
    // Neighbouring frames must differ, so each stored frame kept its own values after later frames
    // were emitted.
    EXPECT_NE(valuesOf(spy.frames[0]), valuesOf(spy.frames[1]));
    EXPECT_NE(valuesOf(spy.frames[1]), valuesOf(spy.frames[2]));
    EXPECT_EQ(0, spy.flushes);
}

TEST(SeparableChannelConvLayer, KeepsFilteringPastTwoToThe31Frames) {
    ConvFixture fixture({4106, 3, 3, 4, 2});
    ASSERT_TRUE(readModel(fixture.model, fixture.file));
    const StreamDriver driver = fixture.driver();
    expectStreamMatches(driver, 4, 2, {{5}}, 1e-5, 7);
    // Jump close to 2^31 frames without moving the ring slots.
    auto& layer = fixture.layer();
    const int64_t target = std::numeric_limits<int32_t>::max() - 2;
    // The step is rounded down to a multiple of the three time taps, keeping the counter's
    // remainder modulo 3; this loses at most 2, leaving the counter at least 2^31 - 5.
    layer.frameCounter += (target - layer.frameCounter) / 3 * 3;
    expectStreamMatches(driver, 4, 2, {{1}, {4}, {2}}, 1e-5, 8);
    // The seven frames pushed since the jump carry the counter past the largest int32_t.
    EXPECT_GT(layer.frameCounter, std::numeric_limits<int32_t>::max());
}

TEST(SeparableChannelConvLayer, FramesOfAnotherShapeAreRefused) {
    ConvFixture fixture({4106, 3, 3, 4, 2});
    ASSERT_TRUE(readModel(fixture.model, fixture.file));
    push(fixture.model, makeTensor({1, 4, 2}, randomValues(8, 1)));
    EXPECT_THROW(push(fixture.model, makeTensor({1, 5, 2}, randomValues(10, 2))), std::invalid_argument);
    EXPECT_THROW(push(fixture.model, makeTensor({1, 4, 1}, randomValues(4, 2))), std::invalid_argument);
    fixture.model.reset();  // the ring keeps its shape
    EXPECT_THROW(push(fixture.model, makeTensor({1, 2, 4}, randomValues(8, 2))), std::invalid_argument);
    // After reset, the first of these two frames is held back again, so only one frame comes out.
    EXPECT_EQ((std::vector<int32_t>{1, 4, 2}), push(fixture.model, makeTensor({2, 4, 2}, randomValues(16, 3))).shape);
}

TEST(SeparableChannelConvLayer, FrameTooLargeForTheTimeRingIsRefused) {
    // 4096 taps of 128 x 256 values would need 2^27 floats of history.
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, sepConvModel(4106, {{4096}, std::vector<float>(4096, 0.0f)}, {{1}, {1}})));
    // The history size depends on the frame, so the push throws, not the load.
    EXPECT_THROW(push(model, Tensor({1, 128, 256})), std::invalid_argument);
}

TEST(SeparableChannelConvLayer, RecordsWithoutTapsFailTheLoad) {
    const TensorRecord taps{{3}, {1, 2, 3}};
    struct Case {
        const char* what;
        TensorRecord time, freq;
    };
    const Case cases[] = {
        {"time taps of rank 0", {}, taps},
        {"no time taps", {{0}}, taps},
        {"time taps with an empty dimension", {{2, 0}}, taps},
        {"frequency taps of rank 0", taps, {}},
        {"no frequency taps", taps, {{0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NeuralModel<float> model;
        EXPECT_FALSE(readModel(model, sepConvModel(4106, c.time, c.freq)));
    }
    // The same taps in both places load, so each failure above comes from the changed record
    // alone.
    NeuralModel<float> valid;
    EXPECT_TRUE(readModel(valid, sepConvModel(4106, taps, taps)));
}

}  // namespace
}  // namespace tarvo::test
