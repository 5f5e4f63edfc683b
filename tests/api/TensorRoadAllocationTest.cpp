// Once a model is warmed up, frames through tarvoAddTensor reuse the blocks of earlier frames. The program
// counts operator new as well, which the library's own hook does not see.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "AllLayersModel.h"
#include "OperatorNewCounter.h"
#include "TarvoEngine.h"
#include "TempFile.h"
#include "platform/Memory.h"

namespace tarvo::test {
namespace {

using namespace all_layers;

constexpr int kWarmUpFrames = 16;
constexpr int kMeasuredFrames = 200;

struct Counts {
    int64_t system = platform::systemAllocationCount();
    int64_t operatorNew = operatorNewCount();
};

TEST(TensorRoadAllocation, WarmedUpModelMakesNoSystemAllocation) {
    if (!platform::recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    TempFile path("model.bin");
    allLayersModel(BodyFormat{}).writeTo(path.path());
    void* model = tarvoCreateModel(path.path().c_str());
    ASSERT_NE(nullptr, model);

    const std::vector<float> input = congruentialValues(kFrameValues, 5);
    std::vector<float> output(kFrameValues);
    const int32_t shape[3] = {1, kBins, kChannels};
    int32_t outShape[3] = {};
    const auto frame = [&] {
        tarvoAddTensor(model, input.data(), 3, shape);
        if (tarvoGetResultTensorShape(model, 3, outShape)) tarvoGetTensor(model, output.data());
    };
    for (int i = 0; i < kWarmUpFrames; ++i) frame();
    const Counts before;
    for (int i = 0; i < kMeasuredFrames; ++i) frame();
    const Counts after;
    tarvoDeleteModel(model);

    EXPECT_EQ(0, after.system - before.system);
    // The standard containers reuse their nodes and storage too, all but two per frame: the shape of the
    // result tensor handed back and the copy of each frame the transposed convolution passes on.
    EXPECT_EQ(0, after.operatorNew - before.operatorNew);
}

}  // namespace
}  // namespace tarvo::test
