// Once a processor is warmed up, audio pushed and pulled through the C interface reuses the blocks of earlier
// frames, on the calling thread and on the pool's workers alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LoadedProcessor.h"
#include "OperatorNewCounter.h"
#include "ProcessorModels.h"
#include "RandomValues.h"
#include "TarvoEngine.h"
#include "platform/Memory.h"

namespace tarvo::test {
namespace {

constexpr int32_t kChannels = 2;
constexpr int kWarmUpCalls = 32;
constexpr int kMeasuredCalls = 200;

struct Counts {
    int64_t system = platform::systemAllocationCount();
    int64_t operatorNew = operatorNewCount();
};

struct Case {
    const char* name;
    int models;
    int32_t block;  // samples per call; the mask model's hop is 16
};

class ProcessorAllocation : public ::testing::TestWithParam<Case> {};

TEST_P(ProcessorAllocation, WarmedUpStreamMakesNoSystemAllocation) {
    if (!platform::recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    const Case c = GetParam();
    MaskModelSpec spec;
    spec.channels = kChannels;
    spec.names = {"Stem", "Rest"};
    const std::vector<ModelFile> files(static_cast<size_t>(c.models), maskModel(spec));
    LoadedProcessor processor(files, kChannels, spec.sampleRate);
    ASSERT_NE(nullptr, processor.handle());

    // A block in and a block out per call, as a host's audio callback does.
    std::vector<std::vector<float>> in(kChannels);
    for (int32_t ch = 0; ch < kChannels; ++ch) in[size_t(ch)] = congruentialValues(size_t(c.block), 40 + ch);
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(size_t(c.block)));
    const float* inPointers[kChannels] = {in[0].data(), in[1].data()};
    float* outPointers[kChannels] = {out[0].data(), out[1].data()};
    int pulled = 0;
    const auto call = [&] {
        tarvoAddAudio(processor.handle(), inPointers, c.block);
        if (tarvoGetAudio(processor.handle(), outPointers, c.block)) ++pulled;
    };
    for (int i = 0; i < kWarmUpCalls; ++i) call();
    pulled = 0;
    const Counts before;
    for (int i = 0; i < kMeasuredCalls; ++i) call();
    const Counts after;

    EXPECT_EQ(kMeasuredCalls, pulled);
    EXPECT_EQ(0, after.system - before.system);
    // Nor do the standard containers, futures and pool tasks of a frame: they reuse their storage or take
    // recycled blocks.
    EXPECT_EQ(0, after.operatorNew - before.operatorNew);
}

INSTANTIATE_TEST_SUITE_P(Processors, ProcessorAllocation,
                         ::testing::Values(Case{"SingleModelHopBlocks", 1, 16}, Case{"SingleModelOddBlocks", 1, 100},
                                           Case{"StemSeparatorHopBlocks", 3, 16},
                                           Case{"StemSeparatorOddBlocks", 3, 100}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::test
