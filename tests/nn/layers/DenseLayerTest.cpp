#include <gtest/gtest.h>

#include <stdexcept>

#include "NormDenseTestSupport.h"

namespace tarvo::test {
namespace {

constexpr int kDenseType = 14;

ModelFile denseModel(const TensorRecord& weights, const TensorRecord& bias) {
    return singleLayerModel("layer", kDenseType, tensorBytes(weights) + tensorBytes(bias));
}

std::vector<double> referenceDense(const std::vector<float>& input, int32_t frames, int32_t a, int32_t b,
                                   const std::vector<float>& weights, const std::vector<float>& bias) {
    std::vector<double> out(input.size(), 0.0);
    for (int32_t t = 0; t < frames; ++t)
        for (int32_t i = 0; i < a; ++i)
            for (int32_t c = 0; c < b; ++c) {
                double sum = bias.empty() ? 0.0 : bias[i * b + c];
                for (int32_t j = 0; j < a; ++j) sum += double(input[(t * a + j) * b + c]) * weights[(i * a + j) * b + c];
                out[(t * a + i) * b + c] = sum;
            }
    return out;
}

TEST(DenseLayer, MatchesReferenceWithAndWithoutBias) {
    const int32_t a = 5, b = 3;
    const std::vector<float> weights = randomValues(a * a * b, 1, -1.0f, 1.0f);
    const std::vector<float> bias = randomValues(a * b, 2, -2.0f, 2.0f);
    struct Case {
        const char* name;
        std::vector<int32_t> weightShape;
        bool withBias;
    };
    const Case cases[] = {
        {"with bias", {a, a, b}, true},
        {"without bias", {a, a, b}, false},
        {"weights stored flat", {a * a * b}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, denseModel({c.weightShape, weights}, c.withBias ? TensorRecord{{a * b}, bias} : TensorRecord{})));
        for (int32_t frames : {1, 3}) {
            const std::vector<float> input = randomValues(size_t(frames) * a * b, 20 + unsigned(frames), -2.0f, 2.0f);
            const Tensor out = push(model, makeTensor({frames, a, b}, input));
            EXPECT_EQ((std::vector<int32_t>{frames, a, b}), out.shape);
            expectNear(valuesOf(out), referenceDense(input, frames, a, b, weights, c.withBias ? bias : std::vector<float>{}), 1e-5);
        }
    }
}

TEST(DenseLayer, HandWorkedRows) {
    NeuralModel<float> plain;
    ASSERT_TRUE(readModel(plain, denseModel({{2, 2, 1}, {1, 2, 3, 4}}, {})));
    EXPECT_EQ((std::vector<float>{17, 39}), valuesOf(push(plain, makeTensor({1, 2, 1}, {5, 6}))));
    NeuralModel<float> biased;
    ASSERT_TRUE(readModel(biased, denseModel({{2, 2, 1}, {1, 2, 3, 4}}, {{2}, {1, 1}})));
    EXPECT_EQ((std::vector<float>{18, 40}), valuesOf(push(biased, makeTensor({1, 2, 1}, {5, 6}))));
    // Channels stay apart: channel 1 has weights 10, 0, 0, 10 (the identity times ten).
    NeuralModel<float> twoChannels;
    ASSERT_TRUE(readModel(twoChannels, denseModel({{2, 2, 2}, {1, 10, 2, 0, 3, 0, 4, 10}}, {})));
    EXPECT_EQ((std::vector<float>{17, 10, 39, 20}), valuesOf(push(twoChannels, makeTensor({1, 2, 2}, {5, 1, 6, 2}))));
}

TEST(DenseLayer, EmittedTensorKeepsItsValuesAfterLaterFrames) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, denseModel({{1, 1, 1}, {2}}, {})));
    const Tensor first = push(model, makeTensor({1, 1, 1}, {3}));
    push(model, makeTensor({1, 1, 1}, {5}));
    EXPECT_EQ((std::vector<float>{6}), valuesOf(first));
}

TEST(DenseLayer, EmptyInputGivesEmptyOutput) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, denseModel({{1, 1, 1}, {2}}, {{1}, {1}})));
    EXPECT_EQ(0, push(model, Tensor()).numElements());
}

TEST(DenseLayer, FrameLargerThanItsParametersThrows) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, denseModel({{2, 2, 1}, {1, 2, 3, 4}}, {{2}, {1, 1}})));
    EXPECT_THROW(push(model, makeTensor({1, 3, 1}, {1, 2, 3})), std::invalid_argument);
    EXPECT_THROW(push(model, makeTensor({1, 2, 2}, {1, 2, 3, 4})), std::invalid_argument);
    NeuralModel<float> shortBias;
    ASSERT_TRUE(readModel(shortBias, denseModel({{2, 2, 1}, {1, 2, 3, 4}}, {{1}, {1}})));
    EXPECT_THROW(push(shortBias, makeTensor({1, 2, 1}, {1, 2})), std::invalid_argument);
}

TEST(DenseLayer, EmptyWeightsFailTheLoad) {
    const TensorRecord cases[] = {{}, {{0}}, {{2, 0, 2}}};
    for (const TensorRecord& weights : cases) {
        NeuralModel<float> model;
        EXPECT_FALSE(readModel(model, denseModel(weights, {{2}, {1, 1}})));
    }
    expectEveryCutFails(denseModel({{2, 2, 1}, {1, 2, 3, 4}}, {{2}, {1, 1}}));
}

}  // namespace
}  // namespace tarvo::test
