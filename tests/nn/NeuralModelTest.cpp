#include <gtest/gtest.h>

#include "ModelTestSupport.h"

namespace tarvo::test {
namespace {

TEST(NeuralModelRead, EmptyGraphPassesTensorsThrough) {
    ModelFile file;
    file.inputPacking = {.code = 4, .count = 8};
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, file));
    EXPECT_EQ(8, model.numBins);
    EXPECT_EQ(0, model.latencyFrames);
    const Tensor out = push(model, makeTensor({1, 4, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ((std::vector<int32_t>{1, 4, 2}), out.shape);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}), valuesOf(out));
}

}  // namespace
}  // namespace tarvo::test
