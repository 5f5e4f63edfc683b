#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NormDenseTestSupport.h"
#include "nn/layers/PreNormLayer.h"

namespace tarvo::test {
namespace {

constexpr int kPreNormType = 16;

ModelFile preNormModel(const TensorRecord& weights, int32_t version = 4106) {
    return singleLayerModel("layer", kPreNormType, tensorBytes(weights, version), version);
}

// The layer's arithmetic in double, with the ring rotated explicitly.
class PreNormReference {
public:
    explicit PreNormReference(std::vector<float> weights) : weights_(std::move(weights)), ring_(weights_.size(), 0.0) {}

    std::vector<double> process(const std::vector<float>& input, int32_t frames) {
        const size_t frameSize = input.size() / frames;
        std::vector<double> out(input.size());
        for (int32_t t = 0; t < frames; ++t) {
            const double level = rootMeanSquare(&input[t * frameSize], frameSize);
            // The ring holds the last K levels, newest last; a first frame stands in for all the ones before it.
            if (count_ == 0) std::fill(ring_.begin(), ring_.end(), level);
            ring_.erase(ring_.begin());
            ring_.push_back(level);
            // weights[0] weighs the current frame, weights[k] (k >= 1) the frame K - k back.
            double weighted = weights_[0] * ring_.back();
            for (size_t k = 1; k < weights_.size(); ++k) weighted += weights_[k] * ring_[k - 1];
            for (size_t i = 0; i < frameSize; ++i) out[t * frameSize + i] = input[t * frameSize + i] / (weighted + 1e-12);
            ++count_;
        }
        return out;
    }

    void reset() {
        std::fill(ring_.begin(), ring_.end(), 0.0);
        count_ = 0;
    }

private:
    std::vector<float> weights_;
    std::vector<double> ring_;
    int64_t count_ = 0;
};

TEST(PreNormLayer, MatchesReferenceOverManyFramesAndAcrossReset) {
    const std::vector<float> weights = randomValues(4, 3, 0.1f, 1.0f);
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, preNormModel({{4}, weights})));
    PreNormReference reference(weights);
    // Frames per push: single frames and bundles, more frames in all than ring slots.
    const int32_t framesPerPush[] = {1, 3, 1, 1, 4, 2};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after construction" : "after reset");
        unsigned seed = 100;
        for (int32_t frames : framesPerPush) {
            // Loudness changes from push to push so that the ring holds different levels.
            const float loudness = 0.1f + 0.7f * static_cast<float>(seed % 5);
            const std::vector<float> input = randomValues(size_t(frames) * 3 * 2, seed++, -loudness, loudness);
            const Tensor out = push(model, makeTensor({frames, 3, 2}, input));
            EXPECT_EQ((std::vector<int32_t>{frames, 3, 2}), out.shape);
            expectNear(valuesOf(out), reference.process(input, frames), 1e-5);
        }
        model.reset();
        reference.reset();
    }
}

TEST(PreNormLayer, FrameCounterPastItsRangeKeepsTheRingTurning) {
    const std::vector<float> weights = {0.2f, 0.3f, 0.5f};
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, preNormModel({{3}, weights})));
    auto* layer = dynamic_cast<PreNormLayer<float>*>(model.layers.at("layer").get());
    ASSERT_NE(nullptr, layer);
    PreNormReference reference(weights);
    const std::vector<float> first = randomValues(4, 60, -2.0f, 2.0f);
    expectNear(valuesOf(push(model, makeTensor({1, 2, 2}, first))), reference.process(first, 1), 1e-5);
    // Skip ahead to the last count, at the same ring position (2^31 - 1 = 1 modulo 3).
    layer->frameCounter = std::numeric_limits<int32_t>::max();
    for (unsigned seed = 61; seed < 66; ++seed) {
        const std::vector<float> input = randomValues(4, seed, -0.5f * float(seed - 59), 0.5f * float(seed - 59));
        expectNear(valuesOf(push(model, makeTensor({1, 2, 2}, input))), reference.process(input, 1), 1e-5);
    }
}

TEST(PreNormLayer, RingOfTwoDividesByThePreviousFrame) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, preNormModel({{2}, {0, 1}})));
    // Levels 2, 4, 1: the first frame is divided by its own level, each later one by the one before it.
    expectNear(valuesOf(push(model, makeTensor({1, 1, 2}, {2, -2}))), {1, -1}, 1e-6);
    expectNear(valuesOf(push(model, makeTensor({1, 1, 2}, {4, 4}))), {2, 2}, 1e-6);
    expectNear(valuesOf(push(model, makeTensor({1, 1, 2}, {1, -1}))), {0.25, -0.25}, 1e-6);
}

TEST(PreNormLayer, OwnLevelOnlyNormalisesEveryFrame) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, preNormModel({{3}, {1, 0, 0}})));
    for (float value : {3.0f, 0.5f, 8.0f, 8.0f})
        expectNear(valuesOf(push(model, makeTensor({1, 2, 2}, {value, -value, value, value}))), {1, -1, 1, 1}, 1e-6);
}

TEST(PreNormLayer, OneBundleEqualsSeparateFrames) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, preNormModel({{3}, {0.5f, 0.2f, 0.3f}})));
    const std::vector<float> input = randomValues(3 * 4, 7, -2.0f, 2.0f);
    const std::vector<float> bundled = valuesOf(push(model, makeTensor({3, 2, 2}, input)));
    model.reset();
    std::vector<float> separate;
    for (int t = 0; t < 3; ++t) {
        const std::vector<float> frame(input.begin() + t * 4, input.begin() + (t + 1) * 4);
        const std::vector<float> out = valuesOf(push(model, makeTensor({1, 2, 2}, frame)));
        separate.insert(separate.end(), out.begin(), out.end());
    }
    EXPECT_EQ(bundled, separate);
}

TEST(PreNormLayer, SilenceStaysFiniteAndSilent) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, preNormModel({{2}, {0.5f, 0.5f}})));
    expectNear(valuesOf(push(model, makeTensor({2, 2, 2}, std::vector<float>(8, 0.0f)))), std::vector<double>(8, 0.0), 0.0);
    // A constant frame after silence: level 2 now, 0 before, so it is divided by 1.
    expectNear(valuesOf(push(model, makeTensor({1, 2, 2}, std::vector<float>(4, 2.0f)))), std::vector<double>(4, 2.0), 1e-6);
}

TEST(PreNormLayer, EmptyInputLeavesTheRingAlone) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, preNormModel({{2}, {0, 1}})));
    push(model, makeTensor({1, 1, 2}, {2, 2}));
    EXPECT_EQ(0, push(model, Tensor()).numElements());
    // Still divided by the level of the frame before the empty input.
    expectNear(valuesOf(push(model, makeTensor({1, 1, 2}, {4, 4}))), {2, 2}, 1e-6);
}

TEST(PreNormLayer, EmittedTensorKeepsItsValuesAfterLaterFrames) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, preNormModel({{1}, {1}})));
    const Tensor first = push(model, makeTensor({1, 1, 2}, {3, -3}));
    push(model, makeTensor({1, 1, 2}, {1, 5}));
    expectNear(valuesOf(first), {1, -1}, 1e-6);
}

TEST(PreNormLayer, EmptyWeightsFailTheLoad) {
    const TensorRecord cases[] = {{}, {{0}}, {{3, 0}}};
    for (const TensorRecord& weights : cases) {
        NeuralModel<float> model;
        EXPECT_FALSE(readModel(model, preNormModel(weights)));
    }
    expectEveryCutFails(preNormModel({{2}, {0.5f, 0.5f}}));
}

}  // namespace
}  // namespace tarvo::test
