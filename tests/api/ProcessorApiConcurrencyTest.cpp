/*
 * Exercises processor handles from several threads at once. One test runs a three-model stem
 * separator on the calling thread while a control thread keeps writing and reading bus parameters.
 * It then checks that the audio stays finite and that the final writes stick. The other runs two
 * separators on two threads and compares their output bit for bit with runs of each handle alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LoadedProcessor.h"
#include "ProcessorModels.h"
#include "RandomValues.h"
#include "TarvoEngine.h"

namespace tarvo::test {
namespace {

using Audio = std::vector<std::vector<float>>;

constexpr double kRate = 48000.0;

// Each model gets its own gain and bias, so the stems differ, and is named "stem<m>" with a "Rest"
// output.
std::vector<ModelFile> stemModels(int count) {
    std::vector<ModelFile> files;
    for (int m = 0; m < count; ++m) {
        MaskModelSpec spec;
        spec.channels = 2;
        spec.gain = 1.0f + static_cast<float>(m);
        spec.bias = -0.5f * static_cast<float>(m);
        spec.names = {"stem" + std::to_string(m), "Rest"};
        files.push_back(maskModel(spec));
    }
    return files;
}

Audio noise(size_t samples, uint32_t seed) {
    // Two channels from consecutive seeds, with values in [-0.5, 0.5].
    return {randomValues(samples, seed, -0.5f, 0.5f), randomValues(samples, seed + 1, -0.5f, 0.5f)};
}

// Pushes the input in blocks of 160 and reads everything that becomes ready.
Audio process(const LoadedProcessor& processor, const Audio& input) {
    Audio out;
    // The last block takes the remainder: 8000 samples make 50 full blocks, while 6000 make 37
    // blocks of 160 and a final 80.
    for (size_t from = 0; from < input[0].size(); from += 160) {
        processor.add(input, from, static_cast<int32_t>(std::min<size_t>(160, input[0].size() - from)));
        processor.drain(out);
    }
    return out;
}

// The audio thread runs a three-model separator while a control thread moves every bus's gain and shaping
// and reads them back; the audio must stay finite and the cells hold what was written last.
TEST(ProcessorApiConcurrency, ParametersChangeWhileAStemSeparatorProcesses) {
    const LoadedProcessor separator(stemModels(3), 2, kRate);
    ASSERT_NE(nullptr, separator.handle());
    // Three models give four output busses, which the parameter loops below rely on.
    ASSERT_EQ(4, tarvoGetNumOfOutputBusses(separator.handle()));
    const Audio input = noise(8000, 3);

    std::atomic<bool> done{false};
    std::thread control([&] {
        // Keeps writing until the audio loop has finished, so every block is processed while
        // parameters change.
        for (int round = 0; !done.load(); ++round) {
            for (int32_t bus = 0; bus < 4; ++bus) {
                // These values cycle through 0, 0.5 and 1.0, while the next write steps through
                // whole numbers from -100 to 100.
                tarvoSetParameterValue(separator.handle(), 256 + bus, static_cast<float>((round + bus) % 3) * 0.5f);
                tarvoSetParameterValue(separator.handle(), 512 + bus,
                                       static_cast<float>((round * 7 + bus) % 201 - 100));
                tarvoSetParameterValue(separator.handle(), static_cast<int32_t>(ParameterId::ResidualLevel), -6.0f);
                (void)tarvoGetParameterValue(separator.handle(), 256 + bus);
                (void)tarvoGetParameterValue(separator.handle(), 512 + bus);
            }
        }
        // Written after the loop ends and before the join, so these are the last values each cell
        // receives. The checks below expect them exactly.
        for (int32_t bus = 0; bus < 4; ++bus) {
            tarvoSetParameterValue(separator.handle(), 256 + bus, 0.25f * static_cast<float>(bus));
            tarvoSetParameterValue(separator.handle(), 512 + bus, -10.0f * static_cast<float>(bus));
        }
    });
    const Audio out = process(separator, input);
    done.store(true);
    control.join();

    // More than 7000 of the 8000 samples must come out, leaving room for the processor's latency.
    ASSERT_GT(out[0].size(), 7000u);
    for (const auto& channel : out)
        for (float v : channel) ASSERT_TRUE(std::isfinite(v));
    for (int32_t bus = 0; bus < 4; ++bus) {
        EXPECT_EQ(0.25f * static_cast<float>(bus), tarvoGetParameterValue(separator.handle(), 256 + bus));
        EXPECT_EQ(-10.0f * static_cast<float>(bus), tarvoGetParameterValue(separator.handle(), 512 + bus));
    }
}

// Handles share nothing: two separators on two threads give what each gives alone.
TEST(ProcessorApiConcurrency, TwoHandlesOnTwoThreads) {
    const Audio inputs[2] = {noise(6000, 11), noise(6000, 12)};
    Audio expected[2];
    // Reference output from a fresh processor per input, run one after the other on this thread.
    for (int i = 0; i < 2; ++i) {
        const LoadedProcessor alone(stemModels(2), 2, kRate);
        expected[i] = process(alone, inputs[i]);
    }

    const LoadedProcessor first(stemModels(2), 2, kRate), second(stemModels(2), 2, kRate);
    Audio actual[2];
    // The second handle runs on its own thread while the first runs here, both in the same stretch
    // of time.
    std::thread other([&] { actual[1] = process(second, inputs[1]); });
    actual[0] = process(first, inputs[0]);
    other.join();

    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(expected[i].size(), actual[i].size());
        for (size_t c = 0; c < expected[i].size(); ++c) {
            ASSERT_EQ(expected[i][c].size(), actual[i][c].size());
            // A byte comparison, not a tolerance: running beside another handle must not change a
            // single value.
            EXPECT_EQ(0, std::memcmp(expected[i][c].data(), actual[i][c].data(), expected[i][c].size() * sizeof(float)))
                << "handle " << i << ", channel " << c;
        }
    }
}

}  // namespace
}  // namespace tarvo::test
