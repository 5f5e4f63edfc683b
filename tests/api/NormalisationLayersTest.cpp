/*
 * Builds models from raw layer bodies, written with ByteWriter and tensorBytes, and checks them
 * through one push-and-read helper. The cases cover a layer whose output depends on earlier frames
 * until a reset, a three-layer chain traced by hand, silence through a layer given a zero third
 * coefficient, and malformed bodies that must make loading fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LoadedModel.h"
#include "ModelBuilders.h"
#include "TarvoEngine.h"

namespace tarvo::test {
namespace {

// A single-input layer record with everything else left at its defaults.
LayerRecord layer(const std::string& name, int typeCode, const std::string& input, const std::string& body) {
    return LayerRecord{.name = name, .typeCode = typeCode, .inputs = {input}, .body = body};
}

// The last layer listed becomes the model's output.
ModelFile modelOf(std::vector<LayerRecord> layers) {
    const std::string last = layers.back().name;
    return modelWith(std::move(layers), last);
}

// One [1, rows, columns] frame in, the result's values out (after checking the result's shape).
std::vector<float> push(const LoadedModel& model, int32_t rows, int32_t columns, const std::vector<float>& values,
                        int32_t outRows) {
    // The result is checked to keep the column count and have outRows rows. EXPECT rather than
    // ASSERT lets the values still come back for comparison.
    const int32_t shape[3] = {1, rows, columns};
    tarvoAddTensor(model.handle(), values.data(), 3, shape);
    int32_t resultShape[3] = {};
    EXPECT_TRUE(tarvoGetResultTensorShape(model.handle(), 3, resultShape));
    EXPECT_EQ(1, resultShape[0]);
    EXPECT_EQ(outRows, resultShape[1]);
    EXPECT_EQ(columns, resultShape[2]);
    // Sized from the expected rows, so a result of another shape is caught by the checks above
    // rather than read past its end.
    std::vector<float> result(size_t(outRows) * columns);
    EXPECT_TRUE(tarvoGetTensor(model.handle(), result.data()));
    return result;
}

TEST(NormalisationLayers, RingRestartsAfterResetModelState) {
    LoadedModel model(modelOf({layer("pre", 16, "input", tensorBytes({{2}, {0, 1}}))}));
    ASSERT_NE(nullptr, model.handle());
    EXPECT_EQ((std::vector<float>{1, -1}), push(model, 1, 2, {2, -2}, 1));
    // The same input {4, 4} gives {2, 2} after one earlier frame but {1, 1} right after the reset.
    // The reset therefore returns the layer to its first-frame state.
    EXPECT_EQ((std::vector<float>{2, 2}), push(model, 1, 2, {4, 4}, 1));
    tarvoResetModelState(model.handle());
    EXPECT_EQ((std::vector<float>{1, 1}), push(model, 1, 2, {4, 4}, 1));
}

TEST(NormalisationLayers, NormDenseAndRescaleInOneChain) {
    ByteWriter mode;
    mode.int8(0);
    ByteWriter entries;
    entries.int16(1).int16(0);
    LoadedModel model(modelOf({
        layer("norm", 7, "input", mode.data() + tensorBytes({{1}, {2}}) + tensorBytes({{1}, {1}})),
        layer("dense", 14, "norm", tensorBytes({{2, 2, 1}, {1, 2, 3, 4}}) + tensorBytes({})),
        layer("rescale", 22, "dense", entries.data() + tensorBytes({{2}, {0.5f, 0.5f}})),
    }));
    ASSERT_NE(nullptr, model.handle());
    // [1, 2] -> ×2 + 1 -> [3, 5] -> [13, 29] -> mean 21.
    EXPECT_EQ((std::vector<float>{21}), push(model, 2, 1, {1, 2}, 1));
}

TEST(NormalisationLayers, SilenceThroughAttackReleaseWithoutEpsilonIsZero) {
    ByteWriter coefficients;
    // Three coefficients, the third zero; with all-zero input the output must be exact zeros,
    // which the test name ties to that zero.
    coefficients.float32(0.5f).float32(0.5f).float32(0.0f);
    LoadedModel model(modelOf({layer("ar", 23, "input", coefficients.data())}));
    ASSERT_NE(nullptr, model.handle());
    EXPECT_EQ((std::vector<float>{0, 0, 0}), push(model, 3, 1, {0, 0, 0}, 3));
}

TEST(NormalisationLayers, HostileRecordsGiveNoModel) {
    ByteWriter badMode;
    badMode.int8(7);
    ByteWriter negativeCount;
    negativeCount.int16(-2);
    // Each body is malformed in one way: mode byte 7, empty tensors where values are needed, or a
    // count of -2. Every one must make loading return null.
    const ModelFile files[] = {
        modelOf({layer("norm", 7, "input", badMode.data() + tensorBytes({{1}, {2}}) + tensorBytes({}))}),
        modelOf({layer("pre", 16, "input", tensorBytes({}))}),
        modelOf({layer("dense", 14, "input", tensorBytes({}) + tensorBytes({}))}),
        modelOf({layer("rescale", 22, "input", negativeCount.data())}),
    };
    for (const ModelFile& file : files) {
        LoadedModel model(file);
        EXPECT_EQ(nullptr, model.handle());
    }
}

}  // namespace
}  // namespace tarvo::test
