// A stem separator hands every frame to each model's worker and takes the results back: wake-ups that cost
// far more CPU than a tiny model's own frame. The count holds them, so that many tiny models at a tiny hop
// and a high rate stay within the bounds, while real separators are still made at every rate hosts run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ProcessorModels.h"
#include "ProcessorTestSupport.h"
#include "audio/ProcessorCost.h"
#include "audio/TarvoProcessor.h"
#include "nn/ModelLimits.h"

namespace tarvo::test {
namespace {

// 2^40 units a second stand for about 25 CPU-seconds: about 44,000 units a microsecond of one core.
constexpr double kUnitsPerMicrosecond = static_cast<double>(kMaxWorkPerSecond) / 25e6;
// A worker's wake-up and hand-back measure tens of microseconds of CPU a frame (BM_CostCalibration
// Processor/Separator...): a model counts at least this on a worker, whatever its own work.
constexpr double kLeastHandOffMicroseconds = 10.0;

std::vector<ModelFile> tinyModels(int count, double rate, int fft, int hop) {
    MaskModelSpec spec;
    spec.sampleRate = rate;
    spec.fftSize = spec.frameSize = fft;
    spec.hopSize = hop;
    spec.bins = fft / 2;
    spec.channels = 2;
    spec.names = {"Stem", "Residual"};
    return std::vector<ModelFile>(static_cast<size_t>(count), maskModel(spec));
}

struct SeparatorCase {
    int models;
    double modelRate;
    int fft;
    int hop;
    double rate;  // the host's

    std::string name() const {
        return std::to_string(models) + " models, FFT " + std::to_string(fft) + ", hop " + std::to_string(hop) +
               " at " + std::to_string(static_cast<int>(modelRate)) + " Hz, host at " +
               std::to_string(static_cast<int>(rate)) + " Hz";
    }
};

// Many tiny models at a hop of one sample at 192 kHz: refused, or every model counts its hand-off and
// stays within the bounds with it.
TEST(SeparatorHandOffCost, ManyTinyModelsAtAHopOfOneAreRefusedOrCountTheirHandOffWithinTheBounds) {
    for (const SeparatorCase c : {SeparatorCase{8, 192000.0, 64, 1, 192000.0}, SeparatorCase{15, 192000.0, 64, 1, 192000.0},
                                  SeparatorCase{15, 48000.0, 64, 1, 192000.0}, SeparatorCase{8, 48000.0, 16, 1, 48000.0}}) {
        SCOPED_TRACE(c.name());
        const auto processor = preparedProcessor(tinyModels(c.models, c.modelRate, c.fft, c.hop), 2, c.rate);
        if (processor == nullptr) continue;
        const double framesPerSecond = processor->framesPerSecond();
        ASSERT_GT(framesPerSecond, 0.0);
        ASSERT_EQ(static_cast<size_t>(c.models), processor->stageCosts().size());
        for (const ModelCost& cost : processor->stageCosts()) {
            EXPECT_GE(static_cast<double>(cost.work), kLeastHandOffMicroseconds * kUnitsPerMicrosecond);
            EXPECT_LE(static_cast<double>(cost.work) * framesPerSecond, static_cast<double>(kMaxWorkPerSecond));
            EXPECT_LE(cost.pushWork, kMaxPushWork);
        }
    }
}

// One model alone runs on the caller's thread and is handed nothing; each model of a pair is, frame after
// frame, and counts tens of microseconds of CPU more than it alone.
TEST(SeparatorHandOffCost, AModelOnAWorkerCountsItsHandOffOverWhatItCountsAlone) {
    const auto alone = preparedProcessor(tinyModels(1, 48000.0, 64, 16), 2);
    const auto pair = preparedProcessor(tinyModels(2, 48000.0, 64, 16), 2);
    ASSERT_NE(nullptr, alone);
    ASSERT_NE(nullptr, pair);
    const ModelCost& own = alone->stageCosts()[0];
    for (const ModelCost& cost : pair->stageCosts()) {
        EXPECT_GE(static_cast<double>(cost.work - own.work), kLeastHandOffMicroseconds * kUnitsPerMicrosecond);
        EXPECT_GE(static_cast<double>(cost.pushWork - own.pushWork), kLeastHandOffMicroseconds * kUnitsPerMicrosecond);
    }
}

// Separators of four stems, and of as many models as there are busses, at the hops real ones use: made at
// every rate hosts run, up to 192 kHz.
TEST(SeparatorHandOffCost, RealSeparatorsAreMadeAtEveryRateHostsRun) {
    for (const int models : {4, 15})
        for (const double modelRate : {44100.0, 48000.0})
            for (const int hop : {256, 512, 1024})
                for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
                    const SeparatorCase c{models, modelRate, 4 * hop, hop, rate};
                    SCOPED_TRACE(c.name());
                    EXPECT_NE(nullptr, preparedProcessor(tinyModels(models, modelRate, 4 * hop, hop), 2, rate));
                }
}

}  // namespace
}  // namespace tarvo::test
