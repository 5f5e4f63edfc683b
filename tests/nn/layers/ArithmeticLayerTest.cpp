/*
 * Tests a three-input arithmetic layer (type code 18) whose record body is a single operation
 * byte. Each test loads a model in which three single-input layers fan out from the input into
 * that layer. It then feeds frames straight to the layer, naming one of the three as the source of
 * each, and reads what reaches the model's output. The cases cover the folding order of each
 * operation code, unknown codes, division by zero, mismatched sizes, multi-frame deliveries and a
 * truncated record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModelBuilders.h"
#include "ModelTestSupport.h"

namespace tarvo::test {
namespace {

// Layers a, b and c exist only so that op has three named inputs; the one byte written as the op
// body selects the operation.
ModelFile threeInputModel(int operation) {
    ModelFile file = emptyModel();
    for (const char* name : {"a", "b", "c"}) file.layers.push_back({.name = name, .typeCode = 4, .inputs = {"input"}});
    file.layers.push_back({.name = "op",
                           .typeCode = 18,
                           .inputs = {"a", "b", "c"},
                           .multiInput = true,
                           .body = ByteWriter().int8(operation).data()});
    file.outputSource = "op";
    return file;
}

// Frames are handed to the layer as each of its branches, so the operands can be chosen freely.
class ArithmeticFixture {
public:
    // The load result is kept rather than asserted, so each test checks loaded itself before
    // calling combine.
    explicit ArithmeticFixture(int operation) { loaded = readModel(model, threeInputModel(operation)); }

    std::vector<float> combine(const std::vector<std::vector<float>>& operands) {
        BaseLayer<float>* op = model.layers.at("op").get();
        const char* names[] = {"a", "b", "c"};
        // Operand k goes in as one frame of n rows and one column, sent from branch k; the result
        // is taken once, after every operand has been delivered.
        for (size_t k = 0; k < operands.size(); ++k) {
            const int32_t n = static_cast<int32_t>(operands[k].size());
            op->process(makeTensor({1, n, 1}, operands[k]), model.layers.at(names[k]).get());
        }
        return valuesOf(model.outputLayer->takeResult());
    }

    NeuralModel<float> model;
    bool loaded = false;
};

const std::vector<double> x0 = {1, 2, -3, 0.5, 7};
const std::vector<double> x1 = {4, 8, 6, 0.25, -2};
const std::vector<double> x2 = {10, 3, -2, 1, 9};

std::vector<float> toFloats(const std::vector<double>& values) { return {values.begin(), values.end()}; }

TEST(ArithmeticLayer, FoldsThreeInputsInInputOrder) {
    struct Case {
        int operation;
        double (*formula)(double, double, double);
    };
    // Each formula folds the operands in input order, with the newer operand on the left. For
    // division the accumulator a becomes b / a and then c / (b / a); at element 0 that is 10 / (4
    // / 1) = 2.5. Codes 7 and -1 expect the first operand unchanged.
    const Case cases[] = {
        {0, [](double a, double b, double c) { return a * b * c; }},
        {1, [](double a, double b, double c) { return c / (b / a); }},
        {2, [](double a, double b, double c) { return a + b + c; }},
        {3, [](double a, double b, double c) { return c - (b - a); }},
        {7, [](double a, double, double) { return a; }},
        {-1, [](double a, double, double) { return a; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << c.operation);
        ArithmeticFixture layer(c.operation);
        ASSERT_TRUE(layer.loaded);
        const std::vector<float> got = layer.combine({toFloats(x0), toFloats(x1), toFloats(x2)});
        ASSERT_EQ(x0.size(), got.size());
        for (size_t i = 0; i < x0.size(); ++i) {
            const double want = c.formula(x0[i], x1[i], x2[i]);
            // The tolerance is relative to the expected value, allowing about one float rounding
            // step per element.
            EXPECT_NEAR(want, got[i], 1e-6 * std::fabs(want)) << "element " << i;
        }
    }
}

TEST(ArithmeticLayer, OtherCodesStillConsumeEveryQueue) {
    // With code 7 the output is the first operand. The second combine returning 4, not 2 or 3,
    // shows that the b and c frames of the first call were consumed rather than left queued.
    ArithmeticFixture layer(7);
    ASSERT_TRUE(layer.loaded);
    EXPECT_EQ((std::vector<float>{1}), layer.combine({{1}, {2}, {3}}));
    EXPECT_EQ((std::vector<float>{4}), layer.combine({{4}, {5}, {6}}));
}

TEST(ArithmeticLayer, DivisionByZeroGivesInfinityWithoutThrowing) {
    ArithmeticFixture layer(1);
    ASSERT_TRUE(layer.loaded);
    const std::vector<float> got = layer.combine({{0, 0, 2}, {1, -1, 0}, {1, 1, 1}});
    // c / (b / a): b / 0 is +-inf, then 1 / inf is +-0; 0 / 2 is 0, then 1 / 0 is inf.
    EXPECT_EQ(0.0f, got[0]);
    EXPECT_EQ(0.0f, got[1]);
    EXPECT_TRUE(std::isinf(got[2]) && got[2] > 0);
}

TEST(ArithmeticLayer, InputsOfDifferentSizeAreRefused) {
    ArithmeticFixture layer(2);
    ASSERT_TRUE(layer.loaded);
    // The operand sizes 2, 3 and 2 differ, so the layer must throw rather than combine element by
    // element.
    EXPECT_THROW(layer.combine({{1, 2}, {1, 2, 3}, {1, 2}}), std::invalid_argument);
}

TEST(ArithmeticLayer, EmittedFrameIsNotOverwrittenByTheNextCombine) {
    ArithmeticFixture layer(2);
    ASSERT_TRUE(layer.loaded);
    BaseLayer<float>* op = layer.model.layers.at("op").get();
    for (const char* name : {"a", "b", "c"})
        op->process(makeTensor({2, 1, 1}, {1, 10}), layer.model.layers.at(name).get());
    EXPECT_EQ((std::vector<float>{3, 30}), valuesOf(layer.model.outputLayer->takeResult()));
}

TEST(ArithmeticLayer, RecordWithoutItsOperationByteFailsTheLoad) {
    const std::string whole = threeInputModel(2).bytes();
    // Per its comment, the output source takes the last six bytes. Cutting one byte more removes
    // the operation byte that ends the op record, so the read must fail.
    const size_t tail = 4 + 2;  // the output source "op"
    NeuralModel<float> model;
    EXPECT_FALSE(model.read(std::make_shared<MemoryInputStream>(whole.substr(0, whole.size() - tail - 1))));
}

}  // namespace
}  // namespace tarvo::test
