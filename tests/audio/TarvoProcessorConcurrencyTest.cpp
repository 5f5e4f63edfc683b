#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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

}  // namespace
}  // namespace tarvo::test
