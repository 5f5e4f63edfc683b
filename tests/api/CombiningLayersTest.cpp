/*
 * Tests that layers joining several inputs combine them frame by frame, going through the C
 * interface and the LoadedModel helper. A concat stacks the direct input and a ReLU branch along
 * the last axis, and an arithmetic layer applies its operation to three inputs in the order its
 * record lists them. Malformed join records must make the load fail. Each model comes from
 * modelWith, is fed with add and is read back through shape and values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "LoadedModel.h"
#include "ModelBuilders.h"
#include "TarvoEngine.h"

namespace tarvo::test {
namespace {

constexpr int kReLU = 4;
constexpr int kSigmoid = 6;
constexpr int kConcat = 9;
constexpr int kArithmetic = 18;

// A logistic reference whose exponent is clamped to [-10, 10], so the inputs 12 and -20 are taken
// as 10 and -10; x = 0 gives 1/2.
double sigmoid(double x) {
    const double e = std::exp(std::min(std::max(x, -10.0), 10.0));
    return e / (e + 1.0);
}

// "input" feeds the join directly and through a ReLU on its own branch; the ReLU delivers every frame of
// a push before the direct input does.
TEST(CombiningLayers, ConcatJoinsEachFrameAcrossPushesAndAReset) {
    LoadedModel model(modelWith({{.name = "r", .typeCode = kReLU, .inputs = {"input"}},
                                 {.name = "cat", .typeCode = kConcat, .inputs = {"input", "r"}, .multiInput = true}},
                                "cat"));
    ASSERT_NE(nullptr, model.handle());
    const std::vector<std::vector<float>> stream = {
        {-1, 2, 3, -4, 0.5f, -6}, {7, -8, -9, 10, 11, 12}, {-0.25f, 0, 1, -1, 2, -2}};
    for (size_t push = 0; push < stream.size(); ++push) {
        SCOPED_TRACE(push);
        // The third push follows a reset, and its joined frames must still match the hand-built
        // ones.
        if (push == 2) {
            const std::vector<float> before = model.values();
            tarvoResetModelState(model.handle());
            EXPECT_EQ(before, model.values());  // the last result stays readable
        }
        // Three frames of two bins and one channel go in. The concat gives two channels per bin,
        // the direct value first and then its ReLU, so -1 becomes -1, 0.
        model.add({3, 2, 1}, stream[push]);
        ASSERT_EQ((std::vector<int32_t>{3, 2, 2}), model.shape());
        std::vector<float> want;
        for (float x : stream[push]) {
            want.push_back(x);
            want.push_back(std::max(x, 0.0f));
        }
        EXPECT_EQ(want, model.values());
    }
}

TEST(CombiningLayers, ArithmeticKeepsTheOperandOrderOfItsRecord) {
    // Each case pairs an operation code with the value it must give for x0, x1, x2. Codes 1 and 3
    // fold as x2 / (x1 / x0) and x2 - (x1 - x0), so a swapped operand order fails them; code 5
    // gives x0.
    struct Case {
        int operation;
        double (*formula)(double, double, double);
    };
    // x0 = input, x1 = sigmoid(input), x2 = relu(input).
    const Case cases[] = {
        {0, [](double a, double b, double c) { return a * b * c; }},
        {1, [](double a, double b, double c) { return c / (b / a); }},
        {2, [](double a, double b, double c) { return a + b + c; }},
        {3, [](double a, double b, double c) { return c - (b - a); }},
        {5, [](double a, double, double) { return a; }},
    };
    // No value is zero, so the divisions stay finite; 12 and -20 lie beyond the sigmoid clamp.
    const std::vector<float> x = {-3, -0.5f, 0.25f, 1, 4, 12, -20, 0.75f};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << c.operation);
        LoadedModel model(modelWith({{.name = "s", .typeCode = kSigmoid, .inputs = {"input"}},
                                     {.name = "r", .typeCode = kReLU, .inputs = {"input"}},
                                     {.name = "op",
                                      .typeCode = kArithmetic,
                                      .inputs = {"input", "s", "r"},
                                      .multiInput = true,
                                      .body = ByteWriter().int8(c.operation).data()}},
                                    "op"));
        ASSERT_NE(nullptr, model.handle());
        for (int push = 0; push < 2; ++push) {
            // The second push follows a reset and must give the same values as the first.
            if (push == 1) tarvoResetModelState(model.handle());
            model.add({2, 2, 2}, x);
            ASSERT_EQ((std::vector<int32_t>{2, 2, 2}), model.shape());
            const std::vector<float> got = model.values();
            for (size_t i = 0; i < x.size(); ++i) {
                const double want = c.formula(x[i], sigmoid(x[i]), std::max(double{x[i]}, 0.0));
                // The relative tolerance covers float rounding, and the absolute 1e-7 lets results
                // near zero pass.
                EXPECT_NEAR(want, got[i], 2e-6 * std::fabs(want) + 1e-7) << "x = " << x[i];
            }
        }
    }
}

TEST(CombiningLayers, HostileRecordsAreRefused) {
    const std::vector<ModelFile> files = {
        // an input name that no earlier record gives
        modelWith({{.name = "cat", .typeCode = kConcat, .inputs = {"input", "nowhere"}, .multiInput = true}}, "cat"),
        // one input named twice: its second queue would never fill
        modelWith({{.name = "op",
                    .typeCode = kArithmetic,
                    .inputs = {"input", "input"},
                    .multiInput = true,
                    .body = ByteWriter().int8(2).data()}},
                  "op"),
        // a count of names larger than the file holds
        modelWith({{.name = "cat", .typeCode = kConcat, .inputs = {"input"}, .multiInput = true,
                    .multiInputCount = 30000}},
                  "cat"),
    };
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        // Each malformed file must fail the load, leaving a null handle.
        LoadedModel model(files[i]);
        EXPECT_EQ(nullptr, model.handle());
    }
}

}  // namespace
}  // namespace tarvo::test
