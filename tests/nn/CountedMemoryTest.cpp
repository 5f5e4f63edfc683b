// A model alone, loaded and given its first spectrum, holds no more of the library's blocks than loading
// counted: every family, the hostile shapes at sizes that load, random graphs with branches no frame reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CountedMemory.h"
#include "platform/Memory.h"

namespace tarvo::test {

namespace {

class CountedMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(CountedMemory, AModelHoldsNoMoreBlocksThanLoadingCounted) {
    const MemoryCase& c = GetParam();
    if (!buildsHere(c)) GTEST_SKIP() << "left to optimised builds";
    const std::vector<CountedFile> files = c.build();
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("model " + std::to_string(i));
        // A random graph the bounds refuse proves nothing here; the others must load.
        const bool loaded = checkTensorRoad(files[i], &platform::liveBlockBytes, pushesHere(c));
        if (c.name.rfind("RandomGraph", 0) != 0) {
            EXPECT_TRUE(loaded);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, CountedMemory, ::testing::ValuesIn(memoryCases()),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo::test
