#pragma once
// Shared by the tests of the normalisation, dense and frequency-rescale layers: a model of one layer
// between the input and the output, and comparison against double-precision references.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../ModelTestSupport.h"

namespace tarvo::test {

inline ModelFile oneLayerModel(int typeCode, const std::string& body, int32_t version = 4106) {
    ModelFile file;
    file.version = version;
    file.inputPacking = {.code = 4, .count = 8};
    file.layers = {LayerRecord{.name = "layer", .typeCode = typeCode, .inputs = {"input"}, .body = body}};
    file.outputSource = "layer";
    return file;
}

inline std::string tensorBytes(const TensorRecord& tensor, int32_t version = 4106) {
    ByteWriter out;
    writeTensor(out, tensor, version);
    return out.data();
}

// Every cut of the file inside the layer record or after it fails the load.
inline void expectEveryCutFails(const ModelFile& file) {
    const std::string whole = file.bytes();
    for (size_t length = file.headerBytes().size(); length < whole.size(); ++length) {
        NeuralModel<float> model;
        EXPECT_FALSE(model.read(std::make_shared<MemoryInputStream>(whole.substr(0, length)))) << "cut at " << length;
    }
}

inline std::vector<float> randomValues(size_t count, unsigned seed, float lo = -2.0f, float hi = 2.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(lo, hi);
    std::vector<float> values(count);
    for (float& value : values) value = distribution(generator);
    return values;
}

inline int32_t countOf(const std::vector<int32_t>& shape) {
    int32_t count = 1;
    for (int32_t dimension : shape) count *= dimension;
    return count;
}

// |actual - expected| <= tolerance × max(1, |expected|) element by element, and no NaN or infinity.
inline void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_TRUE(std::isfinite(actual[i])) << "element " << i;
        EXPECT_NEAR(expected[i], actual[i], tolerance * std::max(1.0, std::abs(expected[i]))) << "element " << i;
    }
}

}  // namespace tarvo::test
