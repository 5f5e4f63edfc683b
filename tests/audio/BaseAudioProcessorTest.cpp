/*
 * Exercises BaseAudioProcessor::prepare through PassThrough, a subclass whose process hands the
 * input back. prepare stores copies of both formats whose speaker lists point at the caller's
 * descriptions. It keeps a stored format when an equal one arrives. It refuses any pair where a
 * side has no channels or a rate that is zero, negative, NaN or infinite, and a refusal changes
 * neither stored format. layoutOf builds a default layout with a given rate.
 */
#include "audio/BaseAudioProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvo {
namespace {

class PassThrough : public BaseAudioProcessor {
public:
    Signal32 process(const Signal32& input) override { return input; }
};

AudioFormat layoutOf(int32_t channels, double rate) {
    AudioFormat format;
    format.setDefaultLayout(channels);
    format.sampleRate = rate;
    return format;
}

TEST(BaseAudioProcessorTest, PrepareStoresFormatsSharingTheirDescriptions) {
    PassThrough processor;
    const AudioFormat input = layoutOf(2, 48000.0);
    const AudioFormat output = layoutOf(1, 48000.0);
    EXPECT_TRUE(processor.prepare(input, output));
    EXPECT_EQ(processor.inputFormat.channelTypes, input.channelTypes);
    EXPECT_EQ(processor.inputFormat.speakers, input.speakers);
    EXPECT_EQ(processor.outputFormat.speakers, output.speakers);
    // The base reports no latency, here for a block of 256.
    EXPECT_EQ(processor.getLatency(256), 0);
}

TEST(BaseAudioProcessorTest, PrepareWithEqualFormatsKeepsTheStoredOnes) {
    PassThrough processor;
    ASSERT_TRUE(processor.prepare(layoutOf(2, 48000.0), layoutOf(2, 48000.0)));
    const auto storedSpeakers = processor.inputFormat.speakers;
    // The second call passes equal formats built anew; because the stored speaker pointers stay
    // put, the stored format was kept rather than replaced.
    EXPECT_TRUE(processor.prepare(layoutOf(2, 48000.0), layoutOf(2, 48000.0)));
    EXPECT_EQ(processor.inputFormat.speakers, storedSpeakers);

    // A stored format handed back as its own argument stays as it is while the other one changes.
    EXPECT_TRUE(processor.prepare(processor.inputFormat, layoutOf(6, 48000.0)));
    EXPECT_EQ(processor.inputFormat.speakers, storedSpeakers);
    EXPECT_EQ(processor.outputFormat.channelTypes.size(), 6u);
}

TEST(BaseAudioProcessorTest, PrepareRefusesFormatsThatCannotRun) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int32_t inputChannels;
        double inputRate;
        int32_t outputChannels;
        double outputRate;
    };
    // In each case one side has no channels or a rate that is zero, negative, NaN or infinite.
    const Case cases[] = {{0, 48000.0, 2, 48000.0}, {2, 48000.0, 0, 48000.0}, {2, 0.0, 2, 48000.0},
                          {2, 48000.0, 2, -1.0},    {2, nan, 2, 48000.0},     {2, 48000.0, 2, inf}};
    for (const Case& c : cases) {
        PassThrough processor;
        // A good pair is stored first, so the refusal can be seen to keep it.
        ASSERT_TRUE(processor.prepare(layoutOf(1, 44100.0), layoutOf(1, 44100.0)));
        EXPECT_FALSE(processor.prepare(layoutOf(c.inputChannels, c.inputRate), layoutOf(c.outputChannels, c.outputRate)))
            << c.inputChannels << " @ " << c.inputRate << " -> " << c.outputChannels << " @ " << c.outputRate;
        EXPECT_EQ(processor.inputFormat, layoutOf(1, 44100.0));
        EXPECT_EQ(processor.outputFormat, layoutOf(1, 44100.0));
    }
}

}  // namespace
}  // namespace tarvo
