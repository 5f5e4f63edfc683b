#pragma once
// Shared by the tests of the normalisation, dense and frequency-rescale layers: cut files, and comparison
// against double-precision references.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ModelBuilders.h"
#include "ModelTestSupport.h"
#include "RandomValues.h"

namespace tarvo::test {

// Every cut of the file inside the layer record or after it fails the load.
inline void expectEveryCutFails(const ModelFile& file) {
    const std::string whole = file.bytes();
    for (size_t length = file.headerBytes().size(); length < whole.size(); ++length) {
        NeuralModel<float> model;
        EXPECT_FALSE(model.read(std::make_shared<MemoryInputStream>(whole.substr(0, length)))) << "cut at " << length;
    }
}

// sqrt(mean of the squares) of `count` values, summed in double.
inline double rootMeanSquare(const float* values, size_t count) {
    double sumOfSquares = 0.0;
    for (size_t i = 0; i < count; ++i) sumOfSquares += double(values[i]) * values[i];
    return std::sqrt(sumOfSquares / count);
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
