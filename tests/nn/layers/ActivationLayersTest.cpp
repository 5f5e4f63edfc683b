/*
 * Checks six elementwise activation layers. Each is loaded as a single-layer model from its type
 * code and body; only LeakyReLU's body holds a value, its slope. Outputs are compared with double
 * references over inputs on both sides of every switch point. Exact values are checked at those
 * points. Other tests check that a kept output survives a second frame and that empty input is
 * emitted empty. The last checks that a LeakyReLU record cut inside its slope fails to load.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ModelBuilders.h"
#include "ModelTestSupport.h"

namespace tarvo::test {
namespace {

// The same slope goes into LeakyReLU's body and its reference, so the two agree.
constexpr float kLeakyAlpha = 0.3f;

// Each entry holds a type code, the bytes of its layer body, and a double function the layer's
// output is checked against.
struct Activation {
    const char* name;
    int typeCode;
    std::string body;
    std::function<double(double)> reference;
};

double clampDouble(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

std::vector<Activation> activations() {
    return {
        {"ReLU", 4, "", [](double x) { return std::max(x, 0.0); }},
        {"ELU", 5, "", [](double x) { return x > 0 ? x : std::exp(x) - 1.0; }},
        {"Sigmoid", 6, "",
         [](double x) {
             // Clamping to ±10 before the exponential means the reference holds sigmoid(10) for
             // any x above 10, matching the clamp point the inputs straddle.
             const double e = std::exp(clampDouble(x, -10.0, 10.0));
             return e / (e + 1.0);
         }},
        {"LeakyReLU", 12, ByteWriter().float32(kLeakyAlpha).data(),
         [](double x) { return x > 0 ? x : double{kLeakyAlpha} * x; }},
        {"Softplus", 17, "",
         [](double x) { return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x)); }},
        {"HardSigmoid", 20, "", [](double x) { return clampDouble(x / 6.0 + 0.5, 0.0, 1.0); }},
    };
}

// Large values of both signs, zero of both signs, and both sides of every point where a definition switches
// (0 for the rectifiers and ELU, +-3 for the hard sigmoid, +-10 for the sigmoid's clamp, about 88.7 where a
// float exponential overflows).
const std::vector<float> kInputs = {
    -1000.0f, -100.0f, -88.0f, -25.0f, -10.5f, -10.0f, -9.5f, -5.0f, -3.5f, -3.0f, -2.5f, -1.0f,
    -0.5f,    -1e-3f,  -0.0f,  0.0f,   1e-3f,  0.5f,   1.0f,  2.5f,  3.0f,  3.5f,  5.0f,  9.5f,
    10.0f,    10.5f,   20.0f,  25.0f,  88.0f,  89.0f,  100.0f, 1000.0f, -1e-30f, 1e-30f, -7.25f, 7.25f,
};

TEST(ActivationLayers, MatchDoubleReferenceOverSeveralFrames) {
    // 36 values fill the {3, 4, 3} tensor exactly.
    ASSERT_EQ(36u, kInputs.size());
    for (const Activation& activation : activations()) {
        SCOPED_TRACE(activation.name);
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, singleLayerModel("act", activation.typeCode, activation.body)));
        const Tensor out = push(model, makeTensor({3, 4, 3}, kInputs));
        ASSERT_EQ((std::vector<int32_t>{3, 4, 3}), out.shape);
        const std::vector<float> got = valuesOf(out);
        for (size_t i = 0; i < kInputs.size(); ++i) {
            // The error bound is 2e-6 × |want| + 1e-7. For want = 1000 that is about 2e-3; for a
            // want of 0, such as ReLU of −1000, it is 1e-7.
            const double want = activation.reference(kInputs[i]);
            // A few float roundings of the exponential, logarithm and division steps.
            EXPECT_NEAR(want, got[i], 2e-6 * std::fabs(want) + 1e-7) << "x = " << kInputs[i];
        }
    }
}

TEST(ActivationLayers, ExactValuesAtTheSwitchPoints) {
    struct Case {
        int typeCode;
        float x;
        float want;
    };
    // Sigmoid of 10 is worked out in double and rounded once to float, the value every clamped
    // input should give.
    const float sigmoidOfTen = [] {
        const double e = std::exp(10.0);
        return static_cast<float>(e / (e + 1.0));
    }();
    // Type codes: 4 ReLU, 5 ELU, 6 Sigmoid, 12 LeakyReLU, 17 Softplus, 20 HardSigmoid. Softplus of
    // 89 must be exactly 89: 89 is past where a float exponential overflows, and the added
    // log1p(exp(−89)) term is far below a float step at 89.
    const Case cases[] = {
        {4, -2.0f, 0.0f},  {4, 0.0f, 0.0f},   {4, 3.0f, 3.0f},    {5, 0.0f, 0.0f},   {5, 2.0f, 2.0f},
        {6, 0.0f, 0.5f},   {12, 3.0f, 3.0f},  {12, 0.0f, 0.0f},   {20, 3.0f, 1.0f},  {20, -3.0f, 0.0f},
        {20, 0.0f, 0.5f},  {20, 50.0f, 1.0f}, {20, -50.0f, 0.0f}, {17, 89.0f, 89.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.typeCode << ", x = " << c.x);
        // Only LeakyReLU has a body to write, its slope; the others load from an empty one.
        const std::string body = c.typeCode == 12 ? ByteWriter().float32(kLeakyAlpha).data() : "";
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, singleLayerModel("act", c.typeCode, body)));
        // Exact equality: each case's value is exactly representable and must come out with no
        // rounding.
        EXPECT_EQ(c.want, valuesOf(push(model, makeTensor({1, 1, 1}, {c.x})))[0]);
    }
    // Past the clamp the sigmoid no longer moves: 25 and 10 give the same float.
    NeuralModel<float> sigmoid;
    ASSERT_TRUE(readModel(sigmoid, singleLayerModel("act", 6, "")));
    // Four values in one frame, so the equal results all come from a single pass.
    const std::vector<float> out = valuesOf(push(sigmoid, makeTensor({1, 1, 4}, {10.0f, 25.0f, -10.0f, -25.0f})));
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(out[2], out[3]);
    EXPECT_NEAR(sigmoidOfTen, out[0], 1e-7);
}

// The output layer keeps the first frame's tensor (sharing its block) until the result is taken; the
// second frame must not write into it.
TEST(ActivationLayers, KeptOutputSurvivesTheNextFrame) {
    for (const Activation& activation : activations()) {
        SCOPED_TRACE(activation.name);
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, singleLayerModel("act", activation.typeCode, activation.body)));
        // Both frames go in before any result is taken. `takeResult` then gives the two frames'
        // four values, first frame first.
        EXPECT_TRUE(model.inputLayer->process(makeTensor({1, 2, 1}, {-2.0f, 1.5f}), nullptr));
        EXPECT_TRUE(model.inputLayer->process(makeTensor({1, 2, 1}, {4.0f, -0.75f}), nullptr));
        const std::vector<float> got = valuesOf(model.outputLayer->takeResult());
        const float inputs[] = {-2.0f, 1.5f, 4.0f, -0.75f};
        ASSERT_EQ(4u, got.size());
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(activation.reference(inputs[i]), got[i], 1e-6) << "element " << i;
    }
}

TEST(ActivationLayers, EmptyInputIsEmittedEmpty) {
    for (const Activation& activation : activations()) {
        SCOPED_TRACE(activation.name);
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, singleLayerModel("act", activation.typeCode, activation.body)));
        // An empty tensor still reaches the output layer as one empty result, and latency stays 0.
        EXPECT_TRUE(model.inputLayer->process(Tensor(), nullptr));
        ASSERT_EQ(1u, model.outputLayer->results.size());
        EXPECT_TRUE(model.outputLayer->results.front().shape.empty());
        EXPECT_EQ(0, model.latencyFrames);
    }
}

TEST(ActivationLayers, LeakyReLUCutShortInsideItsSlopeFailsTheLoad) {
    const std::string whole = singleLayerModel("act", 12, ByteWriter().float32(kLeakyAlpha).data()).bytes();
    const size_t tail = 4 + 3;  // the output source "act"
    NeuralModel<float> complete;
    // The complete stream loads, so the failure below can only come from the cut.
    ASSERT_TRUE(complete.read(std::make_shared<MemoryInputStream>(whole)));
    NeuralModel<float> cut;
    // Dropping two more bytes than the trailing output source ends the stream partway through the
    // slope float.
    EXPECT_FALSE(cut.read(std::make_shared<MemoryInputStream>(whole.substr(0, whole.size() - tail - 2))));
}

}  // namespace
}  // namespace tarvo::test
