// The latency a model reports against the delay measured by streaming frames through it. Callers pair
// output frame t with input frame t, so the real delay is the number of frames the model still owes once it
// streams steadily: pushes made minus frames received. Every model here keeps the input's frame rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConvReference.h"
#include "LayerBodies.h"
#include "ModelBuilders.h"
#include "ModelTestSupport.h"

namespace tarvo::test {
namespace {

// Every pushed frame is shaped {1, kBins, 1}, and the attention layers are built for the same bin
// count.
constexpr int kBins = 4;
// Forty pushes cover the largest delay expected here (5) plus the steady tail checked after the
// loop.
constexpr int kPushes = 40;
constexpr int kSteadyPushes = 8;  // the last pushes must each give one frame, or the count is not settled

// All weights are 1 and the default kernel has a single tap, so only the stride and the delay
// shape the frame count.
LayerRecord conv(const std::string& name, const std::string& input, int timeStride, int delay, int kernelTime = 1) {
    ConvParams p;
    p.kernelTime = kernelTime;
    p.weights = std::vector<float>(static_cast<size_t>(kernelTime), 1.0f);
    p.timeStride = timeStride;
    p.delay = delay;
    return LayerRecord{.name = name, .typeCode = 2, .inputs = {input}, .body = convBody(p)};
}

// The kernel length equals the time stride, and every weight is 1.
LayerRecord transposedConv(const std::string& name, const std::string& input, int timeStride, int delay) {
    TransposedConvParams p;
    p.kernelTime = timeStride;
    p.weights = std::vector<float>(static_cast<size_t>(timeStride), 1.0f);
    p.timeStride = timeStride;
    p.delay = delay;
    return LayerRecord{.name = name, .typeCode = 3, .inputs = {input}, .body = transposedConvBody(p)};
}

// Any history frames are filled with 0.5. The bias is zero in every bin, and the single channel
// mixes with weight 1.
LayerRecord attention(const std::string& name, const std::string& input, int delay, int history = 0) {
    const SelfAttentionParams p{.bins = kBins, .channels = 1, .mix = {1.0f}, .bias = std::vector<float>(kBins, 0.0f),
                                .delay = delay, .history = std::vector<float>(static_cast<size_t>(history), 0.5f)};
    return LayerRecord{.name = name, .typeCode = 19, .inputs = {input}, .body = selfAttentionBody(p, {})};
}

// The cases below expect (kernelTime - 1) / 2 frames, rounded down: 2 taps give 0, 3 give 1 and 6
// give 2.
LayerRecord separable(const std::string& name, const std::string& input, int kernelTime) {
    const std::vector<float> time(static_cast<size_t>(kernelTime), 1.0f);
    return LayerRecord{.name = name, .typeCode = 15, .inputs = {input},
                       .body = separableChannelConvBody(time, {1.0f}, {})};
}

// Type 4 with no body adds no delay, so it serves as the live path that the dead branches sit
// beside.
LayerRecord relu(const std::string& name, const std::string& input) {
    return LayerRecord{.name = name, .typeCode = 4, .inputs = {input}};
}

LayerRecord add(const std::string& name, std::vector<std::string> inputs) {
    return LayerRecord{.name = name, .typeCode = 18, .inputs = std::move(inputs), .multiInput = true,
                       .body = arithmeticBody(2)};
}

struct Case {
    const char* name;
    std::vector<LayerRecord> layers;
    int delay;                 // worked out by hand; the measurement must agree
    std::string output = "";   // the layer that feeds the output; the last one when empty
};

// An explicit output name wins; otherwise the output reads the last record.
std::string outputOf(const Case& c) { return c.output.empty() ? c.layers.back().name : c.output; }

TEST(ModelLatency, ReportedLatencyIsTheDelayMeasuredByStreaming) {
    // A delay counts in frames at the rate of the layer holding it. In "convolution delay under a
    // stride", a delay of 1 sits between a stride-2 convolution and a stride-2 transposed one, so
    // it costs 2 input frames. In "join of branches under a stride", the strided delay of 1 counts
    // once. The 5-tap separable branch owes 2 half-rate frames, which double to 4, and the join
    // waits for it rather than for the attention branch's 1, giving 5.
    const Case cases[] = {
        {"no layers' delay", {conv("a", "input", 1, 0, 3)}, 0},
        {"convolution delay", {conv("a", "input", 1, 2, 3)}, 2},
        {"convolution delay under a stride",
         {conv("a", "input", 2, 0), conv("b", "a", 1, 1), transposedConv("c", "b", 2, 0)}, 2},
        {"strided convolution's delay counts model frames",
         {conv("a", "input", 2, 1), transposedConv("b", "a", 2, 0)}, 1},
        {"negative convolution delay emits on the grid from the first frame it can",
         {conv("a", "input", 1, -1), conv("b", "a", 1, 2)}, 2},
        {"negative convolution delay under a stride",
         {conv("a", "input", 2, -1), transposedConv("b", "a", 2, 0)}, 1},
        {"transposed convolution drops frames at its output rate",
         {conv("a", "input", 2, 0), transposedConv("b", "a", 2, 1)}, 1},
        {"transposed convolution drops three frames",
         {conv("a", "input", 2, 0), transposedConv("b", "a", 2, 3)}, 3},
        {"transposed convolution of stride 1", {transposedConv("a", "input", 1, 2)}, 2},
        {"transposed convolution with a negative delay drops nothing",
         {conv("a", "input", 2, 0), transposedConv("b", "a", 2, -1), conv("c", "b", 1, 2)}, 2},
        {"attention delay", {attention("a", "input", 2)}, 2},
        {"attention with history and no delay", {attention("a", "input", 0, 3)}, 0},
        {"attention delay under a stride",
         {conv("a", "input", 2, 0), attention("b", "a", 1, 2), transposedConv("c", "b", 2, 0)}, 2},
        {"separable convolution of 2 taps", {separable("a", "input", 2)}, 0},
        {"separable convolution of 3 taps", {separable("a", "input", 3)}, 1},
        {"separable convolution of 6 taps", {separable("a", "input", 6)}, 2},
        {"separable convolution under a stride",
         {conv("a", "input", 2, 0), separable("b", "a", 3), transposedConv("c", "b", 2, 0)}, 2},
        {"join waits for its slowest branch",
         {conv("a", "input", 1, 1), attention("b", "input", 3), add("c", {"a", "b"})}, 3},
        {"join of branches under a stride",
         {conv("a", "input", 2, 1), separable("b", "a", 5), attention("c", "a", 1), add("d", {"b", "c"}),
          transposedConv("e", "d", 2, 0)},
         1 + 2 * 2},
        {"delays after a join add up",
         {separable("a", "input", 3), conv("b", "input", 1, 0), add("c", {"a", "b"}), attention("d", "c", 2)}, 3},
        // Branches that never reach the output delay nothing the caller receives.
        {"dead convolution branch", {relu("a", "input"), conv("dead", "input", 1, 4, 5)}, 0, "a"},
        {"dead strided convolution branch", {relu("a", "input"), conv("dead", "input", 3, 4)}, 0, "a"},
        {"dead transposed convolution branch",
         {relu("a", "input"), conv("s", "input", 2, 0), transposedConv("dead", "s", 2, 4)}, 0, "a"},
        {"dead attention branch", {relu("a", "input"), attention("dead", "input", 4)}, 0, "a"},
        {"dead separable convolution branch", {relu("a", "input"), separable("dead", "input", 9)}, 0, "a"},
        {"dead branch off the output's source", {relu("a", "input"), attention("dead", "a", 4)}, 0, "a"},
        {"dead branch behind a live delay",
         {conv("a", "input", 1, 1), attention("dead", "a", 4), relu("b", "a")}, 1, "b"},
        {"dead join of delayed branches",
         {conv("a", "input", 1, 2), attention("b", "input", 4), add("dead", {"a", "b"}), relu("c", "a")}, 2, "c"},
        {"dead chain of delays",
         {attention("dead", "input", 4), relu("a", "input"), conv("b", "dead", 1, 3)}, 0, "a"},
        {"output straight from the input", {attention("dead", "input", 4)}, 0, "input"},
    };
    for (const Case& c : cases) {
        // The case name labels every failure below, since all cases share one test.
        SCOPED_TRACE(c.name);
        NeuralModel<float> model;
        // modelWith wraps the records in a file whose output reads outputOf(c). A failed load
        // stops the whole test, because pushing frames into it would mean nothing.
        ASSERT_TRUE(readModel(model, modelWith(c.layers, outputOf(c))));

        int received = 0;
        std::vector<int> framesPerPush;
        for (int t = 0; t < kPushes; ++t) {
            // Frame values change with t, but only the number of frames returned matters here.
            const Tensor out = push(model, makeTensor({1, kBins, 1}, std::vector<float>(kBins, t + 1.0f)));
            // An empty shape means the push returned nothing; otherwise the first dimension is the
            // frame count.
            const int frames = out.shape.empty() ? 0 : out.shape[0];
            framesPerPush.push_back(frames);
            received += frames;
        }
        // Pushes 32 to 39 must each give exactly one frame, so the shortfall measured below has
        // stopped changing.
        for (int t = kPushes - kSteadyPushes; t < kPushes; ++t) ASSERT_EQ(1, framesPerPush[t]) << "push " << t;

        // With a delay of 2, pushes 0 and 1 return nothing and 38 of the 40 frames arrive.
        EXPECT_EQ(c.delay, kPushes - received) << "measured";
        EXPECT_EQ(c.delay, model.latencyFrames) << "reported";
    }
}

// Strides multiply the scale down a chain: five of 127 take it past 32 bits. Fed to the output, such a chain
// fails the load; left dead, it is never asked and the model reports the live branch's delay.
TEST(ModelLatency, ScalesOfADeadBranchCannotOverflow) {
    // The live branch reads the input through a single convolution delayed by 3 frames.
    std::vector<LayerRecord> layers{conv("live", "input", 1, 3)};
    std::string previous = "input";
    for (const char* name : {"s1", "s2", "s3", "s4", "s5"}) {
        // Each link strides 127 on the one before it, so the chain's scale reaches 127^5 =
        // 33,038,369,407, which is past 2^32. Four links give 260,144,641, which still fits.
        layers.push_back(conv(name, previous, 127, 100));
        previous = name;
    }
    NeuralModel<float> model;
    // With the chain feeding the output, the load fails rather than going on with that scale.
    EXPECT_FALSE(readModel(model, modelWith(layers, "s5")));
    ASSERT_TRUE(readModel(model, modelWith(layers, "live")));
    // The dead chain leaves the reported latency at the live branch's 3.
    EXPECT_EQ(3, model.latencyFrames);
}

}  // namespace
}  // namespace tarvo::test
