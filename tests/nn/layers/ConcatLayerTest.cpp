#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ModelBuilders.h"
#include "ModelTestSupport.h"

namespace tarvo::test {
namespace {

LayerRecord relu(const std::string& name, const std::string& input) {
    return {.name = name, .typeCode = 4, .inputs = {input}};
}

LayerRecord concat(const std::vector<std::string>& inputs) {
    return {.name = "cat", .typeCode = 9, .inputs = inputs, .multiInput = true};
}

// Two branches "a" and "b" joined by "cat"; the tests hand frames to "cat" as either branch, which lets
// one branch run ahead of the other as a delaying layer would.
class TwoBranchConcat : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(readModel(model, modelWith({relu("a", "input"), relu("b", "input"), concat({"a", "b"})}, "cat")));
        cat = model.layers.at("cat").get();
        a = model.layers.at("a").get();
        b = model.layers.at("b").get();
    }
    bool deliver(const BaseLayer<float>* source, Tensor frames) { return cat->process(frames, source); }

    NeuralModel<float> model;
    BaseLayer<float>* cat = nullptr;
    const BaseLayer<float>* a = nullptr;
    const BaseLayer<float>* b = nullptr;
};

// The combined frame is written once, each input's rows one call a row: in the caches a pass over its
// values; past them a cache line (16 floats) for every run, so runs of 4 columns count as those of 16.
TEST_F(TwoBranchConcat, CountsTheCombinedFrameWrittenOnceALineARunPastTheCaches) {
    struct Case {
        FrameFlow each;
        int64_t work;  // 2 x rows calls of 512, the writes at 16 a value, 4,096 for the frame
    };
    for (const Case& c : {Case{{4, 3}, 4096 + 2 * 4 * 3 * 16 + 4096},
                          Case{{65536, 4}, 67108864 + 2 * 65536 * 16 * 16 + 4096},
                          Case{{65536, 16}, 67108864 + 2 * 65536 * 16 * 16 + 4096}}) {
        SCOPED_TRACE(c.each.columns);
        FlowCost cost;
        const FrameFlow out = cat->flow({c.each, c.each}, cost);
        EXPECT_EQ(c.each.rows, out.rows);
        EXPECT_EQ(2 * c.each.columns, out.columns);
        EXPECT_EQ(c.work, cost.perFrameOut.work);
    }
}

TEST_F(TwoBranchConcat, JoinsRowsInInputOrder) {
    EXPECT_FALSE(deliver(a, makeTensor({1, 3, 2}, {1, 2, 3, 4, 5, 6})));
    EXPECT_TRUE(deliver(b, makeTensor({1, 3, 1}, {10, 20, 30})));
    const Tensor out = model.outputLayer->takeResult();
    EXPECT_EQ((std::vector<int32_t>{1, 3, 3}), out.shape);
    EXPECT_EQ((std::vector<float>{1, 2, 10, 3, 4, 20, 5, 6, 30}), valuesOf(out));
}

TEST_F(TwoBranchConcat, PairsTheKthFramesWhenOneBranchRunsAhead) {
    EXPECT_FALSE(deliver(a, makeTensor({3, 1, 1}, {1, 2, 3})));
    EXPECT_TRUE(deliver(b, makeTensor({1, 1, 2}, {10, 11})));
    Tensor out = model.outputLayer->takeResult();
    EXPECT_EQ((std::vector<int32_t>{1, 1, 3}), out.shape);
    EXPECT_EQ((std::vector<float>{1, 10, 11}), valuesOf(out));

    EXPECT_TRUE(deliver(b, makeTensor({3, 1, 2}, {20, 21, 30, 31, 40, 41})));
    out = model.outputLayer->takeResult();
    EXPECT_EQ((std::vector<int32_t>{2, 1, 3}), out.shape);
    EXPECT_EQ((std::vector<float>{2, 20, 21, 3, 30, 31}), valuesOf(out));

    // b is now one frame ahead.
    EXPECT_TRUE(deliver(a, makeTensor({1, 1, 1}, {4})));
    EXPECT_EQ((std::vector<float>{4, 40, 41}), valuesOf(model.outputLayer->takeResult()));
}

TEST_F(TwoBranchConcat, ResetDropsFramesWaitingForTheOtherBranch) {
    EXPECT_FALSE(deliver(a, makeTensor({2, 1, 1}, {1, 2})));
    model.reset();
    EXPECT_FALSE(deliver(b, makeTensor({1, 1, 1}, {10})));
    EXPECT_TRUE(deliver(a, makeTensor({1, 1, 1}, {5})));
    EXPECT_EQ((std::vector<float>{5, 10}), valuesOf(model.outputLayer->takeResult()));
}

TEST_F(TwoBranchConcat, FramesOfDifferentRowCountsAreRefused) {
    EXPECT_FALSE(deliver(a, makeTensor({1, 3, 1}, {1, 2, 3})));
    EXPECT_THROW(deliver(b, makeTensor({1, 2, 1}, {1, 2})), std::invalid_argument);
}

TEST_F(TwoBranchConcat, EmittedFrameIsNotOverwrittenByTheNextCombine) {
    deliver(a, makeTensor({2, 1, 1}, {1, 2}));
    deliver(b, makeTensor({2, 1, 1}, {10, 20}));  // two combines before the result is taken
    EXPECT_EQ((std::vector<float>{1, 10, 2, 20}), valuesOf(model.outputLayer->takeResult()));
}

// The second input lies on the first input's own branch: each push delivers all of its frames from the
// second input before any from the first.
TEST(ConcatLayer, PairsFramesOfAMultiFramePushThroughTheGraph) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, modelWith({relu("r", "input"), concat({"input", "r"})}, "cat")));
    const std::vector<float> x = {-1, 2, 3, -4, -5, 6};
    const Tensor out = push(model, makeTensor({3, 2, 1}, x));
    ASSERT_EQ((std::vector<int32_t>{3, 2, 2}), out.shape);
    std::vector<float> want;
    for (float v : x) {
        want.push_back(v);
        want.push_back(v > 0 ? v : 0);
    }
    EXPECT_EQ(want, valuesOf(out));
}

TEST(ConcatLayer, SingleInputPassesItsFramesThrough) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, modelWith({concat({"input"})}, "cat")));
    const Tensor out = push(model, makeTensor({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ((std::vector<int32_t>{2, 2, 2}), out.shape);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}), valuesOf(out));
}

TEST(ConcatLayer, WithoutInputsLoadsAndNeverEmits) {
    for (int count : {0, -3}) {
        LayerRecord empty = concat({});
        empty.multiInputCount = count;
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, modelWith({empty}, "cat")));
        EXPECT_TRUE(push(model, makeTensor({1, 1, 1}, {1})).shape.empty());
    }
}

TEST(ConcatLayer, RecordsNamingAMissingOrRepeatedInputFailTheLoad) {
    const std::vector<std::vector<std::string>> bad = {{"input", "later"}, {"input", "input"}};
    for (const auto& inputs : bad) {
        NeuralModel<float> model;
        EXPECT_FALSE(readModel(model, modelWith({concat(inputs), relu("later", "input")}, "cat")));
    }
}

}  // namespace
}  // namespace tarvo::test
