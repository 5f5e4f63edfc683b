#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ProcessorTestSupport.h"
#include "audio/ProcessorParameters.h"
#include "audio/TarvoProcessor.h"

namespace tarvo::test {
namespace {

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
