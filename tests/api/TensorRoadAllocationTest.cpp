// From the first push after create, frames through tarvoAddTensor take no block from the system: loading
// allocated what the layers need, and later frames reuse the blocks of earlier ones. Only a push that brings
// more frames than any before runs an analysis and may allocate. The program counts operator new as well,
// which the library's own hook does not see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "AllLayersModel.h"
#include "OperatorNewCounter.h"
#include "OtherBlocksCached.h"
#include "TarvoEngine.h"
#include "TempFile.h"
#include "platform/Memory.h"

namespace tarvo::test {
namespace {

using namespace all_layers;

constexpr int kMeasuredFrames = 200;

// Pushes of the first round that bring more frames than any before (the header's shape takes one).
size_t pushesUntilTheLargest(const std::vector<int32_t>& frameCounts) {
    size_t pushes = 0;
    int32_t most = 1;
    for (size_t i = 0; i < frameCounts.size(); ++i)
        if (frameCounts[i] > most) {
            most = frameCounts[i];
            pushes = i + 1;
        }
    return pushes;
}

struct Counts {
    int64_t system = platform::systemAllocationCount();
    int64_t operatorNew = operatorNewCount();
};

// Frame counts pushed in turn: a host's blocks need not hold the same number of frames every call; and
// whether blocks of another size were left in the caches first.
class TensorRoadAllocation : public ::testing::TestWithParam<std::tuple<std::vector<int32_t>, bool>> {};

TEST_P(TensorRoadAllocation, NoPushOfAShapeTakenBeforeAllocates) {
    if (!platform::recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    const auto& [frameCounts, otherBlocksCached] = GetParam();
    if (otherBlocksCached) leaveOtherBlocksCached();
    TempFile path("model.bin");
    allLayersModel(BodyFormat{}).writeTo(path.path());
    void* model = tarvoCreateModel(path.path().c_str());
    ASSERT_NE(nullptr, model);

    const int32_t most = *std::max_element(frameCounts.begin(), frameCounts.end());
    const std::vector<float> input = congruentialValues(static_cast<size_t>(most) * kFrameValues, 5);
    std::vector<float> output(static_cast<size_t>(4 * most) * kFrameValues);
    int32_t outShape[3] = {};
    size_t next = 0;
    const auto push = [&] {
        const int32_t shape[3] = {frameCounts[next++ % frameCounts.size()], kBins, kChannels};
        tarvoAddTensor(model, input.data(), 3, shape);
        if (!tarvoGetResultTensorShape(model, 3, outShape)) return;
        ASSERT_LE(int64_t{outShape[0]} * outShape[1] * outShape[2], static_cast<int64_t>(output.size()));
        tarvoGetTensor(model, output.data());
    };
    for (size_t i = 0; i < pushesUntilTheLargest(frameCounts); ++i) push();
    const Counts before;
    for (int i = 0; i < kMeasuredFrames; ++i) push();
    const Counts after;
    tarvoDeleteModel(model);

    EXPECT_EQ(0, after.system - before.system);
    // The standard containers reuse their nodes and storage too, and a push of a frame count seen before
    // runs no new analysis of the graph.
    EXPECT_EQ(0, after.operatorNew - before.operatorNew);
}

INSTANTIATE_TEST_SUITE_P(FrameCounts, TensorRoadAllocation,
                         ::testing::Combine(::testing::Values(std::vector<int32_t>{1}, std::vector<int32_t>{1, 2},
                                                              std::vector<int32_t>{3, 1, 2, 1}),
                                            ::testing::Bool()));

}  // namespace
}  // namespace tarvo::test
