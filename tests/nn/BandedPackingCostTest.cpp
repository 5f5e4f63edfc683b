// Banded packing reads every bin of every band into the band's sum, once for the real and once for the
// imaginary column of each channel, however few rows the bands make: what loading counts grows with the bins
// and the channels, not with the packed rows alone.
#include <gtest/gtest.h>

#include <cstdint>

#include "BandedModels.h"
#include "ModelTestSupport.h"
#include "nn/FrameFlow.h"
#include "nn/NeuralModel.h"

namespace tarvo::test {
namespace {

int64_t countedWork(int bandWidth, int bands, int channels) {
    NeuralModel<float> model;
    EXPECT_TRUE(readModel(model, bandedPackingModel(bandWidth, bands, channels)));
    return model.frameCost.work;
}

// Each channel more brings two columns that read every bin, each read at least as one pass over a value.
TEST(BandedPackingCost, EveryBinOfEveryChannelCountsAtLeastAPassWhateverTheBandWidth) {
    constexpr int kBins = 4064;
    for (const int width : {1, 8, 127}) {
        SCOPED_TRACE(width);
        const int bands = kBins / width;
        const int64_t one = countedWork(width, bands, 1);
        for (const int channels : {2, 16, 127}) {
            SCOPED_TRACE(channels);
            const int64_t least = int64_t{channels - 1} * 2 * kBins * kValuePassCost;
            EXPECT_GE(countedWork(width, bands, channels) - one, least);
        }
    }
}

}  // namespace
}  // namespace tarvo::test
