#pragma once
// Comparison of float results against double-precision references.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace tarvo::test {

// Success when every actual[i] lies within tolerance × (1 + |expected[i]|) of expected[i] (NaN never
// does); otherwise the first value that does not, by index.
inline ::testing::AssertionResult allNear(const std::vector<double>& expected, const float* actual, double tolerance) {
    for (size_t i = 0; i < expected.size(); ++i) {
        const double bound = tolerance * (1.0 + std::fabs(expected[i]));
        if (!(std::fabs(expected[i] - actual[i]) <= bound))
            return ::testing::AssertionFailure() << "value " << i << " is " << actual[i] << ", expected " << expected[i]
                                                 << " within " << bound;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tarvo::test
