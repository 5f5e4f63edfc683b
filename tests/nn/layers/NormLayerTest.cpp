/*
 * Tests a normalisation layer that multiplies each row of channels by a gain and adds an optional
 * bias. In mode 1 it first divides the row by its root mean square. normBody writes the body in
 * the field order of the file's version, and referenceNorm computes the expected output in double.
 * The tests run random frames across every mode and layout, hand-worked rows, emitted tensors,
 * empty input, frames wider than the parameters, and records that must fail the load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "NormDenseTestSupport.h"

namespace tarvo::test {
namespace {

constexpr int kNormType = 7;

// The body as a file of `version` lays it out: mode byte and gain first from 4106 on, bias first before.
std::string normBody(int32_t version, int mode, const TensorRecord& gain, const TensorRecord& bias) {
    // Before 4106 there is no mode byte, so the mode argument is dropped and such files are tested
    // only in affine mode.
    if (version < 4106) return tensorBytes(bias, version) + tensorBytes(gain, version);
    ByteWriter out;
    out.int8(mode);
    return out.data() + tensorBytes(gain, version) + tensorBytes(bias, version);
}

// Splits the input into rows of `columns` values and normalises each on its own. For example, the
// RMS row {2, 2, 2, 2} has level 2, scale 0.5, and gives 1 with a gain of 1. An empty bias adds 0.
std::vector<double> referenceNorm(const std::vector<float>& input, int32_t columns, bool rms,
                                  const std::vector<float>& gain, const std::vector<float>& bias) {
    std::vector<double> out(input.size());
    for (size_t row = 0; row < input.size() / columns; ++row) {
        double scale = 1.0;
        // The 1e-12 keeps the scale finite when a row is silent. A zero row then stays zero before
        // the bias is added.
        if (rms) scale = 1.0 / (rootMeanSquare(&input[row * columns], columns) + 1e-12);
        for (int32_t c = 0; c < columns; ++c) {
            const size_t i = row * columns + c;
            out[i] = input[i] * scale * gain[c] + (bias.empty() ? 0.0 : bias[c]);
        }
    }
    return out;
}

struct NormCase {
    const char* name;
    int32_t version;
    int mode;
    bool withBias;
};

// Affine and RMS, with and without bias, in the 4106 layout, then the older bias-first layout at
// 4105 and 4100.
TEST(NormLayer, MatchesReferenceInEveryModeAndFieldOrder) {
    const NormCase cases[] = {
        {"affine with bias", 4106, 0, true},   {"affine without bias", 4106, 0, false},
        {"rms with bias", 4106, 1, true},      {"rms without bias", 4106, 1, false},
        {"old order with bias", 4105, 0, true}, {"old order without bias", 4105, 0, false},
        {"oldest file", 4100, 0, true},
    };
    const int32_t columns = 4;
    const std::vector<float> gain = randomValues(columns, 1, 0.5f, 3.0f);
    const std::vector<float> bias = randomValues(columns, 2, -1.0f, 1.0f);
    for (const NormCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty TensorRecord stands for a body with no bias.
        const TensorRecord biasRecord = c.withBias ? TensorRecord{{columns}, bias} : TensorRecord{};
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, singleLayerModel("layer", kNormType, normBody(c.version, c.mode, {{columns}, gain}, biasRecord),
                                                   c.version)));
        // The reference carries no state, so matching on every push also shows that nothing
        // carries over between pushes.
        for (unsigned push = 0; push < 3; ++push) {
            const std::vector<float> input = randomValues(2 * 3 * columns, 10 + push, -2.0f, 2.0f);
            // Qualified because the loop variable `push` hides the helper function.
            const Tensor out = tarvo::test::push(model, makeTensor({2, 3, columns}, input));
            EXPECT_EQ((std::vector<int32_t>{2, 3, columns}), out.shape);
            expectNear(valuesOf(out), referenceNorm(input, columns, c.mode == 1, gain, c.withBias ? bias : std::vector<float>{}),
                       1e-5);
        }
    }
}

// Affine: {1, 1}·{2, 3} + {1, 1} = {3, 4}. The silent RMS row with gain 2 yields exactly its bias,
// {0.5, −1}.
TEST(NormLayer, HandWorkedRows) {
    struct Case {
        const char* name;
        int mode;
        std::vector<float> gain, bias, row, expected;
    };
    const Case cases[] = {
        {"affine", 0, {2, 3}, {1, 1}, {1, 1}, {3, 4}},
        {"affine without bias", 0, {2, 3}, {}, {1, 1}, {2, 3}},
        {"rms of a constant row", 1, {1, 1, 1, 1}, {}, {2, 2, 2, 2}, {1, 1, 1, 1}},
        {"rms of a silent row stays silent", 1, {1, 1, 1, 1}, {}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"rms of a silent row takes the bias", 1, {2, 2}, {0.5f, -1}, {0, 0}, {0.5f, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t columns = static_cast<int32_t>(c.row.size());
        const TensorRecord bias = c.bias.empty() ? TensorRecord{} : TensorRecord{{columns}, c.bias};
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, singleLayerModel("layer", kNormType, normBody(4106, c.mode, {{columns}, c.gain}, bias))));
        const Tensor out = push(model, makeTensor({1, 1, columns}, c.row));
        const std::vector<float> values = valuesOf(out);
        ASSERT_EQ(c.expected.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(c.expected[i], values[i], 1e-6f);
    }
}

// The second push would give {10, 14}; the first output must still read {2, 4}.
TEST(NormLayer, EmittedTensorKeepsItsValuesAfterLaterFrames) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, singleLayerModel("layer", kNormType, normBody(4106, 0, {{2}, {2, 2}}, {}))));
    const Tensor first = push(model, makeTensor({1, 1, 2}, {1, 2}));
    push(model, makeTensor({1, 1, 2}, {5, 7}));
    EXPECT_EQ((std::vector<float>{2, 4}), valuesOf(first));
}

// An empty tensor in RMS mode yields no elements, with no division by a zero row count.
TEST(NormLayer, EmptyInputGivesEmptyOutput) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, singleLayerModel("layer", kNormType, normBody(4106, 1, {{2}, {2, 2}}, {}))));
    EXPECT_EQ(0, push(model, Tensor()).numElements());
}

// A gain of 3 values cannot cover 4 channels, so that push throws. Two channels use gain[0..1] = 1
// and come back unchanged.
TEST(NormLayer, FrameWiderThanItsParametersThrows) {
    NeuralModel<float> shortGain;
    ASSERT_TRUE(readModel(shortGain, singleLayerModel("layer", kNormType, normBody(4106, 0, {{3}, {1, 1, 1}}, {}))));
    EXPECT_THROW(push(shortGain, makeTensor({1, 2, 4}, std::vector<float>(8, 1.0f))), std::invalid_argument);
    // Fewer channels than gain values is within bounds and uses the leading values.
    expectNear(valuesOf(push(shortGain, makeTensor({1, 1, 2}, {3, 4}))), {3, 4}, 0.0);

    // The gain is wide enough, but the 2-value bias is not, so 4 channels still throw.
    NeuralModel<float> shortBias;
    ASSERT_TRUE(readModel(shortBias, singleLayerModel("layer", kNormType, normBody(4106, 1, {{4}, {1, 1, 1, 1}}, {{2}, {1, 1}}))));
    EXPECT_THROW(push(shortBias, makeTensor({1, 1, 4}, {1, 2, 3, 4})), std::invalid_argument);
}

// Modes 2 and −1 are rejected, as are an empty gain or one of shape [0] (even with a bias
// present), in both layouts. Every truncation of a valid file in either layout must fail.
TEST(NormLayer, HostileRecordsFailTheLoad) {
    struct Case {
        const char* name;
        std::string body;
        int32_t version;
    };
    const Case cases[] = {
        {"unknown mode", normBody(4106, 2, {{2}, {1, 1}}, {}), 4106},
        {"negative mode", normBody(4106, -1, {{2}, {1, 1}}, {}), 4106},
        {"empty gain record", normBody(4106, 0, {}, {{2}, {1, 1}}), 4106},
        {"gain without elements", normBody(4106, 0, {{0}}, {}), 4106},
        {"old order with an empty gain", normBody(4105, 0, {}, {{2}, {1, 1}}), 4105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NeuralModel<float> model;
        EXPECT_FALSE(readModel(model, singleLayerModel("layer", kNormType, c.body, c.version)));
    }
    expectEveryCutFails(singleLayerModel("layer", kNormType, normBody(4106, 1, {{2}, {1, 1}}, {{2}, {1, 1}})));
    expectEveryCutFails(singleLayerModel("layer", kNormType, normBody(4105, 0, {{2}, {1, 1}}, {{2}, {1, 1}}), 4105));
}

}  // namespace
}  // namespace tarvo::test
