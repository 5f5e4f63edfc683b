// A processor, created and given samples for its first frame, holds no more of the library's blocks than it
// counted for its models and its own stages: every family, the hostile shapes that a processor takes at
// sizes that load, random graphs with branches no frame reaches.
#include <gtest/gtest.h>

#include <vector>

#include "CountedMemory.h"
#include "CountedProcessorMemory.h"
#include "platform/Memory.h"

namespace tarvo::test {

namespace {

class CountedProcessorMemory : public ::testing::TestWithParam<MemoryCase> {};

// Models that give several results a frame (upsamplers alone) make no processor; families always do.
TEST_P(CountedProcessorMemory, AProcessorHoldsNoMoreBlocksThanItCounted) {
    const MemoryCase& c = GetParam();
    if (!buildsHere(c)) GTEST_SKIP() << "left to optimised builds";
    const bool made = checkProcessorRoad(c.build(), &platform::liveBlockBytes, pushesHere(c));
    if (c.name.rfind("Family", 0) == 0) {
        EXPECT_TRUE(made);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, CountedProcessorMemory, ::testing::ValuesIn(memoryCases()),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo::test
