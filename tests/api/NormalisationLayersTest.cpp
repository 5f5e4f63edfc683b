#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ModelFileWriter.h"
#include "TarvoEngine.h"
#include "TempFile.h"

namespace tarvo::test {
namespace {

LayerRecord layer(const std::string& name, int typeCode, const std::string& input, const std::string& body) {
    return LayerRecord{.name = name, .typeCode = typeCode, .inputs = {input}, .body = body};
}

std::string tensorBytes(const TensorRecord& tensor) {
    ByteWriter out;
    writeTensor(out, tensor, 4106);
    return out.data();
}

ModelFile modelOf(std::vector<LayerRecord> layers) {
    ModelFile file;
    file.inputPacking = {.code = 4, .count = 8};
    file.outputSource = layers.back().name;
    file.layers = std::move(layers);
    return file;
}

// Owns a model handle loaded from a file written by the test.
class LoadedModel {
public:
    explicit LoadedModel(const ModelFile& file) {
        file.writeTo(path_.path());
        handle_ = tarvoCreateModel(path_.path().c_str());
    }
    ~LoadedModel() { tarvoDeleteModel(handle_); }
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;

    void* handle() const { return handle_; }

    // One [1, rows, columns] frame in, the result's values out (after checking the result's shape).
    std::vector<float> push(int32_t rows, int32_t columns, const std::vector<float>& values, int32_t outRows) {
        const int32_t shape[3] = {1, rows, columns};
        tarvoAddTensor(handle_, values.data(), 3, shape);
        int32_t resultShape[3] = {};
        EXPECT_TRUE(tarvoGetResultTensorShape(handle_, 3, resultShape));
        EXPECT_EQ(1, resultShape[0]);
        EXPECT_EQ(outRows, resultShape[1]);
        EXPECT_EQ(columns, resultShape[2]);
        std::vector<float> result(size_t(outRows) * columns);
        EXPECT_TRUE(tarvoGetTensor(handle_, result.data()));
        return result;
    }

private:
    TempFile path_{"model.bin"};
    void* handle_ = nullptr;
};

TEST(NormalisationLayers, RingRestartsAfterResetModelState) {
    LoadedModel model(modelOf({layer("pre", 16, "input", tensorBytes({{2}, {0, 1}}))}));
    ASSERT_NE(nullptr, model.handle());
    EXPECT_EQ((std::vector<float>{1, -1}), model.push(1, 2, {2, -2}, 1));
    EXPECT_EQ((std::vector<float>{2, 2}), model.push(1, 2, {4, 4}, 1));
    tarvoResetModelState(model.handle());
    EXPECT_EQ((std::vector<float>{1, 1}), model.push(1, 2, {4, 4}, 1));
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
    EXPECT_EQ((std::vector<float>{21}), model.push(2, 1, {1, 2}, 1));
}

TEST(NormalisationLayers, SilenceThroughAttackReleaseWithoutEpsilonIsZero) {
    ByteWriter coefficients;
    coefficients.float32(0.5f).float32(0.5f).float32(0.0f);
    LoadedModel model(modelOf({layer("ar", 23, "input", coefficients.data())}));
    ASSERT_NE(nullptr, model.handle());
    EXPECT_EQ((std::vector<float>{0, 0, 0}), model.push(3, 1, {0, 0, 0}, 3));
}

TEST(NormalisationLayers, HostileRecordsGiveNoModel) {
    ByteWriter badMode;
    badMode.int8(7);
    ByteWriter negativeCount;
    negativeCount.int16(-2);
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
