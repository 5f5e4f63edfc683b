#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ProcessorModels.h"
#include "ProcessorTestSupport.h"
#include "audio/ProcessorParameters.h"
#include "audio/TarvoProcessor.h"

namespace tarvo::test {
namespace {

constexpr int32_t kMaskHop = MaskModelSpec().hopSize;

// One thread writes gains and shapings through the parameter identifiers while another pushes audio
// through a processor whose two models run on its pool.
TEST(TarvoProcessorConcurrency, ParametersChangeWhileAudioRunsThroughThePool) {
    auto processor = preparedProcessor({identityModel(), identityModel()}, 1);
    ASSERT_NE(nullptr, processor);
    ASSERT_NE(nullptr, processor->threadPool);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done.load(); ++i) {
            const float step = static_cast<float>(i % 50);
            setParameterValue(*processor, 256 + i % 3, step / 25.0f);
            setParameterValue(*processor, 512 + i % 3, step * 4.0f - 100.0f);
            setParameterValue(*processor, 1, -step);
            (void)getParameterValue(*processor, 257);
            std::this_thread::yield();
        }
    });

    const std::vector<float> audio = randomValues(64 * kHop, 21);
    int64_t samplesOut = 0;
    bool finite = true;
    for (int round = 0; round < 40; ++round) {
        Signal32 block(1, static_cast<int32_t>(audio.size()));
        std::copy(audio.begin(), audio.end(), block.getChannelPointer(0));
        const Signal32 out = processor->process(block);
        samplesOut += out.numSamples;
        for (int32_t i = 0; i < out.numSamples; ++i) finite = finite && std::isfinite(out.channel(0)[i]);
    }
    done.store(true);
    writer.join();

    EXPECT_TRUE(finite);
    EXPECT_GT(samplesOut, 0);
}

// However the audio is cut into blocks, and so how many frames one call hands to the workers back to back,
// and whether the pool spins or sleeps, three models with state of their own give the bits they give one
// after another on the calling thread.
TEST(TarvoProcessorConcurrency, ThePoolGivesTheBitsOfTheModelsRunInTurnWhateverItsBlocksAndWaits) {
    std::vector<ModelFile> files;
    for (float gain : {2.0f, -1.5f, 0.75f}) {
        MaskModelSpec spec;
        spec.gain = gain;
        spec.names = {"Stem", "Residual"};
        files.push_back(maskModel(spec));
    }
    const std::vector<float> audio = randomValues(96 * kMaskHop, 41);
    const auto run = [&](int32_t blockSize, bool pool, bool spinning) {
        auto processor = preparedProcessor(files, 1);
        EXPECT_NE(nullptr, processor);
        if (!processor) return std::vector<float>();
        if (!pool) processor->threadPool.reset();
        if (processor->threadPool) processor->threadPool->allowSpinning(spinning);
        std::vector<float> out;
        for (size_t from = 0; from < audio.size(); from += size_t(blockSize)) {
            const auto count = static_cast<int32_t>(std::min(audio.size() - from, size_t(blockSize)));
            Signal32 block(1, count);
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(from), count, block.getChannelPointer(0));
            const Signal32 result = processor->process(block);
            out.insert(out.end(), result.channel(0), result.channel(0) + result.numSamples);
        }
        return out;
    };
    const std::vector<float> inTurn = run(8 * kMaskHop, false, false);
    ASSERT_FALSE(inTurn.empty());
    const struct {
        const char* what;
        int32_t blockSize;
        bool spinning;
    } cases[] = {
        {"one frame a call", kMaskHop, true},
        {"eight frames a call", 8 * kMaskHop, true},
        {"uneven blocks", 37, true},
        {"eight frames a call, spinning off", 8 * kMaskHop, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> pooled = run(c.blockSize, true, c.spinning);
        ASSERT_EQ(inTurn.size(), pooled.size());
        EXPECT_EQ(0, std::memcmp(inTurn.data(), pooled.data(), inTurn.size() * sizeof(float)));
    }
}

// Model 0 and model 1 on the pool: a failing task's error leaves only after every task of the frame is done.
TEST(TarvoProcessorFrame, FailingPoolTaskRaisesTheFirstErrorOnceEveryTaskHasFinished) {
    struct Case {
        const char* what;
        bool fails[2];
        const char* message;
    };
    const Case cases[] = {
        {"model 0 fails, model 1 still busy", {true, false}, "model 0"},
        {"model 1 fails", {false, true}, "model 1"},
        {"both fail: model order decides", {true, true}, "model 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto processor = preparedProcessor({identityModel(), identityModel()}, 1);
        ASSERT_NE(nullptr, processor);
        ASSERT_NE(nullptr, processor->threadPool);
        auto finished = std::make_shared<std::atomic<int>>(0);
        for (int m = 0; m < 2; ++m)
            splice(processor->models[m], [m, fails = c.fails[m], finished](TestLayer& layer, const Tensor& frame) {
                // The later model is slow, so a processFrame that does not wait leaves before it is done.
                if (m == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                finished->fetch_add(1);
                if (fails) throw std::runtime_error("model " + std::to_string(m));
                return layer.emit(frame);
            });
        try {
            processor->processFrame(randomSpectrum(1, 15));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(c.message), error.what());
        }
        EXPECT_EQ(2, finished->load());
        EXPECT_EQ(1u, processor->inputFrames.size());
        // Outputs of the models before the failing one stay queued.
        EXPECT_EQ(c.fails[0] ? 0u : 1u, processor->busQueues[0].size());
        EXPECT_TRUE(processor->busQueues[1].empty());
    }
}

}  // namespace
}  // namespace tarvo::test
