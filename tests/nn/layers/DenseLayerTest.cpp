#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "RoundedOnce.h"
#include "NormDenseTestSupport.h"
#include "nn/FrameFlow.h"
#include "platform/CpuPath.h"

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

// Loading counts a vector step (56 units) for every pair of rows and run of up to 16 channels, however few
// of its lanes the channels fill, then a pass over the frame (16 units a value) with its frame overhead (4,096)
// and the call that zeroes it (512); there is no bias here. Each weight is read once, streamed: a read the
// graph prices once it knows what the whole frame reads.
TEST(DenseLayer, CountsAStepPerRowPairAndVectorOfChannels) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, denseModel({{512 * 512}, std::vector<float>(512 * 512, 0.5f)}, {})));
    struct Case {
        FrameFlow frame;
        int64_t work;
        int64_t reads;
    };
    const Case cases[] = {
        // 16 pairs x 1 step x 56 + 4 x 16 + 4,096 + 512
        {{4, 1}, 896 + 64 + 4096 + 512, 16},
        // a full vector: 16 x 56 + 64 x 16 + 4,096 + 512
        {{4, 16}, 896 + 1024 + 4096 + 512, 256},
        // one channel more takes a second step a pair: 32 x 56 + 68 x 16 + 4,096 + 512
        {{4, 17}, 1792 + 1088 + 4096 + 512, 272},
        // 262,144 pairs: 262,144 x 56 + 512 x 16 + 4,096 + 512
        {{512, 1}, 14680064 + 8192 + 4096 + 512, 262144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.rows << " rows of " << c.frame.columns);
        FlowCost cost;
        ASSERT_TRUE(model.layers.at("layer")->flow({c.frame}, cost).passes());
        EXPECT_EQ(c.work, cost.perFrameIn.work);
        EXPECT_EQ(c.reads, cost.perFrameIn.reads[size_t(ReadPattern::inOrder)]);
        EXPECT_EQ(c.reads, cost.perFrameIn.readFloats());
    }
    FlowCost cost;
    EXPECT_FALSE(model.layers.at("layer")->flow({FrameFlow{513, 1}}, cost).passes()) << "past the weights";
}

// In float, each output fusing one term per input row in ascending order from 0, then adding the bias.
std::vector<float> fusedDense(const std::vector<float>& input, int32_t frames, int32_t a, int32_t b,
                              const std::vector<float>& weights, const std::vector<float>& bias) {
    std::vector<float> out(input.size());
    for (int32_t t = 0; t < frames; ++t)
        for (int32_t i = 0; i < a; ++i)
            for (int32_t c = 0; c < b; ++c) {
                float acc = 0.0f;
                for (int32_t j = 0; j < a; ++j) acc = test::roundedOnce(input[(t * a + j) * b + c], weights[(i * a + j) * b + c], acc);
                out[(t * a + i) * b + c] = bias.empty() ? acc : bias[i * b + c] + acc;
            }
    return out;
}

// Every CPU path gives the bits of the fused reference, with channel counts around the vector widths and
// row counts that leave rows over after the kernel's multi-row tiles.
TEST(DenseLayer, EveryCpuPathGivesTheFusedReferenceBitForBit) {
    struct Case {
        int32_t a, b;
        bool withBias;
    };
    for (const Case c : {Case{9, 16, true}, Case{13, 5, false}, Case{6, 70, true}, Case{3, 130, true}}) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << " b " << c.b);
        const std::vector<float> weights = randomValues(size_t(c.a) * c.a * c.b, 3);
        const std::vector<float> bias = c.withBias ? randomValues(size_t(c.a) * c.b, 4) : std::vector<float>{};
        const std::vector<float> input = randomValues(size_t(2) * c.a * c.b, 5, -2.0f, 2.0f);
        const std::vector<float> expected = fusedDense(input, 2, c.a, c.b, weights, bias);
        for (platform::CpuPath path : platform::supportedCpuPaths()) {
            platform::ScopedCpuPath scoped(path);
            NeuralModel<float> model;
            ASSERT_TRUE(readModel(model, denseModel({{c.a, c.a, c.b}, weights},
                                                    c.withBias ? TensorRecord{{c.a * c.b}, bias} : TensorRecord{})));
            EXPECT_EQ(expected, valuesOf(push(model, makeTensor({2, c.a, c.b}, input)))) << platform::cpuPathName(path);
        }
    }
}

}  // namespace
}  // namespace tarvo::test
