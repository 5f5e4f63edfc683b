// What operator new takes counts too: a model alone and a processor, loaded and given their first frame,
// hold no more bytes of blocks and of operator new together than loading counted, within the same slack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CountedMemory.h"
#include "CountedProcessorMemory.h"
#include "OperatorNewCounter.h"
#include "platform/Memory.h"

namespace tarvo::test {

namespace {

int64_t blocksAndNewBytes() { return platform::liveBlockBytes() + operatorNewLiveBytes(); }

class CountedMemoryWithNew : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(CountedMemoryWithNew, AModelHoldsNoMoreThanLoadingCounted) {
    const MemoryCase& c = GetParam();
    if (!buildsHere(c)) GTEST_SKIP() << "left to optimised builds";
    for (const CountedFile& file : c.build()) checkTensorRoad(file, &blocksAndNewBytes, pushesHere(c));
}

TEST_P(CountedMemoryWithNew, AProcessorHoldsNoMoreThanItCounted) {
    const MemoryCase& c = GetParam();
    if (!buildsHere(c)) GTEST_SKIP() << "left to optimised builds";
    checkProcessorRoad(c.build(), &blocksAndNewBytes, pushesHere(c));
}

INSTANTIATE_TEST_SUITE_P(Models, CountedMemoryWithNew, ::testing::ValuesIn(memoryCases()),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo::test
