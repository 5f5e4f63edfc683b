/*
 * Checks the layer of type 23, which divides each frame by its level plus epsilon. The level
 * follows each frame's RMS, using the attack coefficient when the RMS rises above the level and
 * the release coefficient otherwise. Models come from a single-layer record of three floats.
 * Results are compared with a double reference across pushes and across reset. The level is probed
 * directly with epsilon 1 and constant frames. Further tests cover silence with zero epsilon,
 * empty input, an emitted tensor outliving later frames, and truncated records.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "NormDenseTestSupport.h"

namespace tarvo::test {
namespace {

// The record body is attack, release and epsilon, in that order.
constexpr int kARPreNormType = 23;

ModelFile arPreNormModel(float attack, float release, float epsilon) {
    ByteWriter body;
    body.float32(attack).float32(release).float32(epsilon);
    return singleLayerModel("layer", kARPreNormType, body.data());
}

// The layer's arithmetic in double. A frame whose level and epsilon sum to zero comes out silent.
class ARPreNormReference {
public:
    ARPreNormReference(double attack, double release, double epsilon)
        : attack_(attack), release_(release), epsilon_(epsilon) {}

    // Frames split the input evenly; shape {2, 5, 3} gives 15 values per frame. The level is
    // updated before scaling, so a frame's own RMS already counts in its divisor.
    std::vector<double> process(const std::vector<float>& input, int32_t frames) {
        const size_t frameSize = input.size() / frames;
        std::vector<double> out(input.size());
        for (int32_t t = 0; t < frames; ++t) {
            const double frameLevel = rootMeanSquare(&input[t * frameSize], frameSize);
            // Only a strict rise takes attack; an RMS equal to the level takes release.
            const double g = frameLevel > level_ ? attack_ : release_;
            level_ = (1.0 - g) * frameLevel + g * level_;
            // Returns 0 rather than dividing by zero, so silent input with zero epsilon gives
            // zeros, not NaN.
            const double scale = level_ + epsilon_ == 0.0 ? 0.0 : 1.0 / (level_ + epsilon_);
            for (size_t i = 0; i < frameSize; ++i) out[t * frameSize + i] = input[t * frameSize + i] * scale;
        }
        return out;
    }

    // Puts the level back to its starting 0, like `model.reset`.
    void reset() { level_ = 0.0; }

private:
    double attack_, release_, epsilon_;
    double level_ = 0.0;
};

TEST(ARPreNormLayer, MatchesReferenceOverManyFramesAndAcrossReset) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, arPreNormModel(0.3f, 0.9f, 1e-3f)));
    // The float constants convert to double, so the reference and the model start from the same
    // coefficients.
    ARPreNormReference reference(0.3f, 0.9f, 1e-3f);
    // Loud and quiet pushes in turn, so both coefficients are taken.
    const float loudness[] = {1.0f, 4.0f, 0.2f, 0.2f, 3.0f, 0.05f};
    // Pushes of several frames check that the level carries from frame to frame inside one push.
    const int32_t framesPerPush[] = {1, 2, 3, 1, 1, 2};
    // The second round runs after both resets, so it also catches leftover level.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after construction" : "after reset");
        for (size_t p = 0; p < std::size(loudness); ++p) {
            const int32_t frames = framesPerPush[p];
            const std::vector<float> input = randomValues(size_t(frames) * 5 * 3, 40 + unsigned(p), -loudness[p], loudness[p]);
            const Tensor out = push(model, makeTensor({frames, 5, 3}, input));
            EXPECT_EQ((std::vector<int32_t>{frames, 5, 3}), out.shape);
            // The model computes in float, and the tolerance allows for its rounding.
            expectNear(valuesOf(out), reference.process(input, frames), 1e-5);
        }
        model.reset();
        reference.reset();
    }
}

// What each constant frame of the given values was divided by, less the epsilon of 1: the level.
std::vector<float> levelsFor(float attack, float release, const std::vector<float>& frameValues) {
    // Epsilon 1 turns the output into value / (level + 1). For a constant frame of 2 with level 2
    // the output is 2/3, and 2 / (2/3) − 1 gives back 2. One model serves every value, so each
    // level builds on the one before.
    NeuralModel<float> model;
    EXPECT_TRUE(readModel(model, arPreNormModel(attack, release, 1.0f)));
    std::vector<float> levels;
    for (float value : frameValues)
        levels.push_back(value / valuesOf(push(model, makeTensor({1, 1, 2}, {value, value})))[0] - 1.0f);
    return levels;
}

TEST(ARPreNormLayer, LevelFollowsWithAttackAndRelease) {
    struct Case {
        const char* name;
        float attack, release;
        std::vector<double> levels;
    };
    // With attack 1, every rise keeps the level at its starting 0. With release 0, nothing else
    // ever moves it, so every level stays 0.
    const Case cases[] = {
        {"jumps up, never falls", 0, 1, {2, 5, 5, 5, 5}},
        {"holds while louder", 1, 0, {0, 0, 0, 0, 0}},
        {"follows both ways at once", 0, 0, {2, 5, 3, 1, 4}},
        // A first frame of level 2 at attack 0.5 leaves 1; an equal value is no rise and takes release.
        {"halfway up, jumps down", 0.5f, 0, {1, 3, 3, 1, 2.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(levelsFor(c.attack, c.release, {2, 5, 3, 1, 4}), c.levels, 1e-6);
    }
}

// With epsilon 0 and a zero level, the divisor is zero; silence must still come out as zeros.
TEST(ARPreNormLayer, SilenceWithoutEpsilonStaysSilentNotNaN) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, arPreNormModel(0.5f, 0.5f, 0.0f)));
    expectNear(valuesOf(push(model, makeTensor({3, 2, 2}, std::vector<float>(12, 0.0f)))), std::vector<double>(12, 0.0), 0.0);
    // Level 1 after a frame of level 2; it then halves with every silent frame until nothing is left.
    expectNear(valuesOf(push(model, makeTensor({1, 2, 2}, std::vector<float>(4, 2.0f)))), std::vector<double>(4, 2.0), 1e-6);
    expectNear(valuesOf(push(model, makeTensor({200, 1, 2}, std::vector<float>(400, 0.0f)))),
               std::vector<double>(400, 0.0), 0.0);
    // Once the level has decayed to about nothing, the RMS of 4 is a rise. Attack 0.5 gives a
    // level of 2, so the outputs are 2 and −2.
    expectNear(valuesOf(push(model, makeTensor({1, 1, 2}, {4, -4}))), {2, -2}, 1e-6);
}

// With attack 0 the first push sets the level to 2, and release 1 then holds it. The later {1, 1}
// gives 0.5 only if the empty push left the level at 2.
TEST(ARPreNormLayer, EmptyInputLeavesTheLevelAlone) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, arPreNormModel(0.0f, 1.0f, 0.0f)));
    push(model, makeTensor({1, 1, 2}, {2, 2}));
    EXPECT_EQ(0, push(model, Tensor()).numElements());
    expectNear(valuesOf(push(model, makeTensor({1, 1, 2}, {1, 1}))), {0.5, 0.5}, 1e-6);
}

// With attack and release 0, the level equals each frame's RMS: {3, −3} has RMS 3, so the output
// is {1, −1}. That output must keep its values after the reset and the next frame.
TEST(ARPreNormLayer, EmittedTensorSurvivesResetAndLaterFrames) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, arPreNormModel(0.0f, 0.0f, 0.0f)));
    const Tensor first = push(model, makeTensor({1, 1, 2}, {3, -3}));
    model.reset();
    push(model, makeTensor({1, 1, 2}, {1, 5}));
    expectNear(valuesOf(first), {1, -1}, 1e-6);
}

TEST(ARPreNormLayer, CutShortRecordFailsTheLoad) {
    // Cutting the three-float record short anywhere must make the load fail.
    expectEveryCutFails(arPreNormModel(0.5f, 0.9f, 1e-3f));
}

}  // namespace
}  // namespace tarvo::test
