/*
 * Checks AudioFormat and SpeakerDescription: a speaker code maps to names, a position and a
 * cutoff, or else to an undefined entry; setDefaultLayout picks codes per channel count and
 * rebuilds the speaker list; updateSpeakers creates new descriptions, which copies of the format
 * share; equality looks only at sample rate and channel codes; isSet and isUsable test the
 * channels and the rate. formatWith sets the two fields and then calls updateSpeakers, so speakers
 * matches channelTypes before any test reads it.
 */
#include "audio/AudioFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tarvo {
namespace {

AudioFormat formatWith(std::vector<int32_t> types, double rate) {
    AudioFormat format;
    format.channelTypes = std::move(types);
    format.sampleRate = rate;
    format.updateSpeakers();
    return format;
}

TEST(AudioFormatTest, SpeakerDescriptionsFollowTheTable) {
    struct Case {
        SpeakerType code;
        const char* shortName;
        const char* name;
        float x, y, z, cutoff;
    };
    // Codes 0, 22 and 0xFFFFFFFF all give the same undefined entry at the origin; every code here
    // except 5 has a cutoff of -1, while 5 has 120.
    const Case cases[] = {
        {1, "M", "Mono", 0, 1, 0, -1},
        {2, "L", "Left", -1, 1, 0, -1},
        {5, "LFE", "Low frequency effects", 0, -1, 0, 120},
        {8, "LC", "Left of center", -0.5f, 1, 0, -1},
        {12, "SR", "Side right", 1, 0, 0, -1},
        {17, "TRL", "Top rear left", -1, -1, 1, -1},
        {19, "TRR", "Top rear right", 1, -1, 1, -1},
        {21, "TSR", "Top side right", 1, 0, 1, -1},
        {0, "N/A", "Undefined", 0, 0, 0, -1},
        {22, "N/A", "Undefined", 0, 0, 0, -1},
        {0xFFFFFFFFu, "N/A", "Undefined", 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        const SpeakerDescription speaker(c.code);
        SCOPED_TRACE(c.code);
        EXPECT_EQ(speaker.type, c.code);
        EXPECT_EQ(speaker.shortName, c.shortName);
        EXPECT_EQ(speaker.name, c.name);
        EXPECT_EQ(speaker.x, c.x);
        EXPECT_EQ(speaker.y, c.y);
        EXPECT_EQ(speaker.z, c.z);
        EXPECT_EQ(speaker.cutoffFrequency, c.cutoff);
    }
}

TEST(AudioFormatTest, DefaultLayoutsForEveryCount) {
    struct Case {
        std::vector<int32_t> before;
        int32_t count;
        std::vector<int32_t> expected;
    };
    // Count 11 has no layout, so from an empty list it yields eleven codes 0.
    const std::vector<int32_t> eleven(11, 0);
    // Counts 1 to 10 replace whatever was there with a fixed list, as {1} → 6 shows; counts 6, 8
    // and 10 include code 5 and the odd counts from 3 up leave it out; count 0 empties the list.
    const Case cases[] = {
        {{}, 0, {}},
        {{}, 1, {1}},
        {{}, 2, {2, 3}},
        {{}, 3, {2, 3, 4}},
        {{}, 4, {2, 3, 6, 7}},
        {{}, 5, {2, 3, 4, 6, 7}},
        {{}, 6, {2, 3, 4, 5, 6, 7}},
        {{}, 7, {2, 3, 4, 6, 7, 11, 12}},
        {{}, 8, {2, 3, 4, 5, 6, 7, 11, 12}},
        {{}, 9, {2, 3, 4, 6, 7, 11, 12, 20, 21}},
        {{}, 10, {2, 3, 4, 5, 6, 7, 11, 12, 20, 21}},
        {{}, 11, eleven},
        // Counts without a layout keep what was there and add codes 0.
        {{2, 3}, 12, {2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{2, 3, 4, 5, 6, 7}, 2, {2, 3}},
        {{2, 3, 4, 5, 6, 7}, 0, {}},
        {{1}, 6, {2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before.size() << " -> " << c.count);
        // The rate of 44100 is set to show that setDefaultLayout leaves sampleRate alone.
        AudioFormat format = formatWith(c.before, 44100.0);
        format.setDefaultLayout(c.count);
        EXPECT_EQ(format.channelTypes, c.expected);
        // Each speaker entry must be rebuilt for its code, checked by name against a description
        // built fresh from the same code.
        ASSERT_EQ(format.speakers.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            ASSERT_NE(format.speakers[i], nullptr);
            EXPECT_EQ(format.speakers[i]->type, static_cast<SpeakerType>(c.expected[i]));
            EXPECT_EQ(format.speakers[i]->name, SpeakerDescription(c.expected[i]).name);
        }
        EXPECT_EQ(format.sampleRate, 44100.0);
    }
}

// A negative count throws std::length_error before anything changes: the codes and the speaker
// pointers stay as they were.
TEST(AudioFormatTest, NegativeCountThrowsAndChangesNothing) {
    AudioFormat format = formatWith({2, 3}, 48000.0);
    const auto speakers = format.speakers;
    EXPECT_THROW(format.setDefaultLayout(-1), std::length_error);
    EXPECT_EQ(format.channelTypes, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(format.speakers, speakers);
}

// Calling updateSpeakers again gives new description objects, so the pointers differ; copying the
// format copies the pointers, so the copy and the original point at the same descriptions.
TEST(AudioFormatTest, UpdateSpeakersBuildsNewDescriptionsAndCopiesShareThem) {
    AudioFormat format;
    format.setDefaultLayout(6);
    const auto before = format.speakers;
    format.updateSpeakers();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_NE(format.speakers[i], before[i]);

    format.channelTypes = {13};
    format.updateSpeakers();
    ASSERT_EQ(format.speakers.size(), 1u);
    EXPECT_EQ(format.speakers[0]->shortName, "TM");

    const AudioFormat copy = format;
    EXPECT_EQ(copy.speakers[0], format.speakers[0]);
}

// Rates compare with ==, so NaN is unequal even to itself and 0.0 equals -0.0; channel codes must
// match in order and length. a and b own different description objects yet can compare equal.
TEST(AudioFormatTest, EqualityComparesRatesAndTypesOnly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<int32_t> typesA;
        double rateA;
        std::vector<int32_t> typesB;
        double rateB;
        bool equal;
    };
    const Case cases[] = {
        {{2, 3}, 48000.0, {2, 3}, 48000.0, true},
        {{}, 0.0, {}, 0.0, true},
        {{2, 3}, 48000.0, {2, 3}, 44100.0, false},
        {{2, 3}, 48000.0, {3, 2}, 48000.0, false},
        {{2, 3}, 48000.0, {2, 3, 0}, 48000.0, false},
        {{2, 3}, nan, {2, 3}, nan, false},
        {{2, 3}, nan, {2, 3}, 48000.0, false},
        {{2, 3}, 0.0, {2, 3}, -0.0, true},
    };
    for (const Case& c : cases) {
        const AudioFormat a = formatWith(c.typesA, c.rateA);
        const AudioFormat b = formatWith(c.typesB, c.rateB);
        EXPECT_EQ(a == b, c.equal) << c.rateA << " vs " << c.rateB;
        EXPECT_EQ(b == a, c.equal);
    }
    const AudioFormat nanFormat = formatWith({1}, nan);
    // A NaN-rate format compared with itself is still unequal.
    EXPECT_FALSE(nanFormat == nanFormat);
}

// isSet needs at least one channel code, even code 0, and a rate above zero, which NaN fails;
// isUsable also needs a finite rate, so infinity is set but not usable.
TEST(AudioFormatTest, SetAndUsableNeedChannelsAndAPositiveRate) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<int32_t> types;
        double rate;
        bool set, usable;
    };
    const Case cases[] = {
        {{1}, 48000.0, true, true},         {{0, 0, 0}, 1.0, true, true},
        {{}, 48000.0, false, false},        {{1}, 0.0, false, false},
        {{1}, -44100.0, false, false},      {{1}, std::nan(""), false, false},
        {{1}, inf, true, false},
    };
    for (const Case& c : cases) {
        const AudioFormat format = formatWith(c.types, c.rate);
        EXPECT_EQ(format.isSet(), c.set) << c.rate;
        EXPECT_EQ(format.isUsable(), c.usable) << c.rate;
    }
}

}  // namespace
}  // namespace tarvo
