// The handle behind the processor family, reached through the C interface and, where a test needs a model
// to fail on cue, through its processor's models.
#include "api/ProcessorState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoadedProcessor.h"
#include "ProcessorModels.h"
#include "RandomValues.h"
#include "SplicedLayer.h"
#include "TarvoEngine.h"

namespace tarvo::test {
namespace {

using Channels = std::vector<std::vector<float>>;

constexpr int32_t kChannels = 2;
constexpr int32_t kFailingFrame = 40;  // counted from the stream's first frame
constexpr int kNoModel = -1;

MaskModelSpec stereoSpec() {
    MaskModelSpec spec;
    spec.channels = kChannels;
    return spec;
}

// Each model passes its input on as its mask; model `failing` raises at kFailingFrame instead.
void spliceModels(const LoadedProcessor& processor, int failing) {
    std::vector<NeuralModel<float>>& models = static_cast<ProcessorState*>(processor.handle())->processor.models;
    for (size_t m = 0; m < models.size(); ++m) {
        auto frames = std::make_shared<int>(0);
        const bool fails = static_cast<int>(m) == failing;
        splice(models[m], [frames, fails, m](TestLayer& layer, const Tensor& frame) {
            if (fails && (*frames)++ == kFailingFrame) throw std::runtime_error("model " + std::to_string(m));
            return layer.emit(frame);
        });
    }
}

// Feeds `input` in blocks, reading everything pending after each call as a host would, up to and including
// the first call that raises; what was read, and whether a call raised.
Channels streamUntilAnError(const LoadedProcessor& processor, const Channels& input, int32_t block,
                            bool interleaved, bool* raised) {
    Channels out;
    *raised = false;
    for (size_t at = 0; at + size_t(block) <= input[0].size() && !*raised; at += size_t(block)) {
        try {
            if (interleaved)
                processor.addInterleaved(input, at, block);
            else
                processor.add(input, at, block);
        } catch (const std::runtime_error&) {
            *raised = true;
        }
        if (interleaved)
            processor.drainInterleaved(out);
        else
            processor.drain(out);
    }
    return out;
}

// After an add call raises, the host can read every hop finished before the failing frame, and only those:
// the same audio whatever its block size, its sample layout, or which model failed.
TEST(ProcessorState, HopsFinishedBeforeAFailingFrameAreReadableAfterTheError) {
    const MaskModelSpec spec = stereoSpec();
    const Channels input = {randomValues(2000, 41), randomValues(2000, 42)};
    const struct {
        const char* what;
        int numModels;
        int failing;
    } cases[] = {
        {"one model", 1, 0},
        {"separator, first model fails", 2, 0},
        {"separator, second model fails", 2, 1},
    };
    for (const auto& c : cases) {
        const std::vector<ModelFile> files(size_t(c.numModels), maskModel(spec));
        // Frame m finishes hop m - 1, the two frames that overlap it having been transformed back.
        Channels expected;
        {
            const LoadedProcessor reference(files, kChannels, spec.sampleRate);
            ASSERT_NE(nullptr, reference.handle());
            spliceModels(reference, kNoModel);
            reference.add(input, 0, int32_t(input[0].size()));
            reference.drain(expected);
            ASSERT_LE(size_t(kFailingFrame - 1) * spec.hopSize, expected[0].size());
            for (auto& channel : expected) channel.resize(size_t(kFailingFrame - 1) * spec.hopSize);
        }
        for (const bool interleaved : {false, true})
            for (const int32_t block : {4, 36, 40, 100, 1000}) {
                SCOPED_TRACE(std::string(c.what) + (interleaved ? ", interleaved" : ", planar") + ", blocks of " +
                             std::to_string(block));
                const LoadedProcessor processor(files, kChannels, spec.sampleRate);
                ASSERT_NE(nullptr, processor.handle());
                spliceModels(processor, c.failing);
                bool raised = false;
                const Channels out = streamUntilAnError(processor, input, block, interleaved, &raised);
                EXPECT_TRUE(raised);
                ASSERT_EQ(expected.size(), out.size());
                EXPECT_EQ(expected[0].size(), out[0].size()) << "samples readable";
                EXPECT_TRUE(expected == out) << "the audio read differs from the hops of an unfailing stream";
            }
    }
}

}  // namespace
}  // namespace tarvo::test
