/*
 * Checks the free functions that map integer parameter identifiers onto a TarvoProcessor's per-bus
 * gain and shaping cells, and its decibel conversions. getParameterRange reports limits by
 * identifier group. getParameterValue and setParameterValue read and write the cells: 1 is a
 * decibel level kept as bus 1's gain, and writing it also puts bus 0 back to unity; 2 is bus 0's
 * shaping; 3 reads 0 and ignores writes; 256 plus a bus addresses a gain and 512 plus a bus a
 * shaping, for busses 0 to 15. Every write case starts from a fresh processor, so untouched cells
 * can be compared with the defaults.
 */
#include "audio/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/TarvoProcessor.h"

namespace tarvo::test {
namespace {

// Sentinel put into min and max before each call; a false return must leave it there, showing the
// outputs were not written.
constexpr float kUntouched = 12345.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Identifiers 272 and 511 still report a range even though no bus cell answers to them, as the
// later tests show.
TEST(ProcessorParameters, RangesFollowTheIdentifierGroups) {
    const struct {
        int32_t id;
        bool hasRange;
        float min, max;
    } cases[] = {
        {1, true, -96.0f, 0.0f},    {2, true, -100.0f, 100.0f}, {3, false, 0, 0},
        {0, false, 0, 0},           {4, false, 0, 0},           {255, false, 0, 0},
        {256, true, 0.0f, 100.0f},  {271, true, 0.0f, 100.0f},  {272, true, 0.0f, 100.0f},
        {511, true, 0.0f, 100.0f},  {512, true, -100.0f, 100.0f}, {767, true, -100.0f, 100.0f},
        {768, false, 0, 0},         {-1, false, 0, 0},          {-255, false, 0, 0},
        {-256, false, 0, 0},        {-511, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        float min = kUntouched, max = kUntouched;
        EXPECT_EQ(c.hasRange, getParameterRange(c.id, &min, &max));
        EXPECT_EQ(c.hasRange ? c.min : kUntouched, min);
        EXPECT_EQ(c.hasRange ? c.max : kUntouched, max);
    }
}

TEST(ProcessorParameters, AFreshProcessorReadsUnitGainsAndNothingElse) {
    TarvoProcessor processor;
    const struct {
        int32_t id;
        float value;
    } cases[] = {
        {1, 0.0f},   {2, 0.0f},   {3, 0.0f},   {256, 1.0f}, {263, 1.0f}, {271, 1.0f}, {272, 0.0f}, {511, 0.0f},
        {512, 0.0f}, {527, 0.0f}, {528, 0.0f}, {0, 0.0f},   {4, 0.0f},   {768, 0.0f}, {-1, 0.0f},  {-300, 0.0f},
    };
    // Ids 256 to 271 are the sixteen bus gains, fresh at 1; 272 falls past the last bus and reads
    // 0 like an unknown id, and id 1 reads 0 dB because bus 1's fresh gain is 1.
    for (const auto& c : cases) EXPECT_EQ(c.value, getParameterValue(processor, c.id)) << c.id;
}

// Every write starts from a fresh processor; the cells it does not name must keep their fresh values.
TEST(ProcessorParameters, WritesLimitAndStoreOnlyTheNamedCells) {
    struct Cell {
        bool gain;
        int32_t bus;
        float value;
    };
    const struct {
        const char* what;
        int32_t id;
        float value;
        std::vector<Cell> changed;
        float readBack;
    } cases[] = {
        {"negative gain stored as 0", 259, -2.0f, {{true, 3, 0.0f}}, 0.0f},
        {"gain has no upper limit", 259, 150.0f, {{true, 3, 150.0f}}, 150.0f},
        {"shaping above 100", 515, 250.0f, {{false, 3, 100.0f}}, 100.0f},
        {"shaping below -100", 515, -250.0f, {{false, 3, -100.0f}}, -100.0f},
        {"shaping inside the range", 527, 42.5f, {{false, 15, 42.5f}}, 42.5f},
        {"mask shaping is bus 0's", 2, -250.0f, {{false, 0, -100.0f}}, -100.0f},
        {"gain of bus 16 ignored", 272, 5.0f, {}, 0.0f},
        {"shaping of bus 16 ignored", 528, 5.0f, {}, 0.0f},
        {"high-band fill is read-only", 3, 1.0f, {}, 0.0f},
        {"identifier 0", 0, 5.0f, {}, 0.0f},
        {"identifier 4", 4, 5.0f, {}, 0.0f},
        {"identifier 768", 768, 5.0f, {}, 0.0f},
        {"identifier -1", -1, 5.0f, {}, 0.0f},
        {"residual level -6 dB", 1, -6.0f, {{true, 0, 1.0f}, {true, 1, 0.5011872f}}, -6.0f},
        {"residual level above 0 dB stores unity", 1, 10.0f, {{true, 0, 1.0f}, {true, 1, 1.0f}}, 0.0f},
        {"residual level below -96 dB", 1, -120.0f, {{true, 0, 1.0f}, {true, 1, 1e-6f}}, -96.0f},
        {"residual level of +inf dB stores unity", 1, kInf, {{true, 0, 1.0f}, {true, 1, 1.0f}}, 0.0f},
        {"residual level of -inf dB stores 0", 1, -kInf, {{true, 0, 1.0f}, {true, 1, 0.0f}}, -96.0f},
        {"gain of -inf stored as 0", 259, -kInf, {{true, 3, 0.0f}}, 0.0f},
        {"shaping of +inf", 515, kInf, {{false, 3, 100.0f}}, 100.0f},
        {"shaping of -inf", 515, -kInf, {{false, 3, -100.0f}}, -100.0f},
        // A value that is not a number changes no cell, bus 0's gain of the residual level included.
        {"NaN gain", 259, kNaN, {}, 1.0f},
        {"negative NaN gain", 259, -kNaN, {}, 1.0f},
        {"NaN shaping", 515, kNaN, {}, 0.0f},
        {"NaN mask shaping", 2, kNaN, {}, 0.0f},
        {"NaN residual level", 1, kNaN, {}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TarvoProcessor processor;
        processor.setGain(0, 0.25f);  // the residual level must put bus 0 back to unity
        // Expected state: unity gains, zero shapings and bus 0 at 0.25 as set above, then each of
        // the case's changed cells written over them.
        std::vector<float> gains(kMaxBusses, 1.0f), shapings(kMaxBusses, 0.0f);
        gains[0] = 0.25f;
        for (const Cell& cell : c.changed) (cell.gain ? gains : shapings)[static_cast<size_t>(cell.bus)] = cell.value;

        setParameterValue(processor, c.id, c.value);
        for (int32_t bus = 0; bus < kMaxBusses; ++bus) {
            // The tolerance scales with the expected gain, so an expected 0 must match exactly and
            // a 1e-6 gain keeps relative precision.
            EXPECT_NEAR(gains[static_cast<size_t>(bus)], processor.getGain(bus), 1e-6f * gains[size_t(bus)]) << bus;
            EXPECT_EQ(shapings[static_cast<size_t>(bus)], processor.getShaping(bus)) << bus;
        }
        // Read-back uses the same identifier, so 10 dB written to id 1 stores gain 1 and reads 0
        // dB, and -120 dB stores 1e-6 but reads the -96 floor.
        EXPECT_NEAR(c.readBack, getParameterValue(processor, c.id), 1e-4f);
    }
}

TEST(ProcessorParameters, ResidualLevelReadsTheGainLimitedToMinus96To0Decibels) {
    const struct {
        float gain, decibels;
    } cases[] = {{0.0f, -96.0f}, {1.0f, 0.0f}, {5.0f, 0.0f}, {0.1f, -20.0f}};
    // Worked: gain 0.1 reads 20·log10(0.1) = -20 dB; gain 5 would be about +14 dB but reads 0, and
    // gain 0 reads -96 instead of minus infinity.
    for (const auto& c : cases) {
        TarvoProcessor processor;
        processor.setGain(1, c.gain);
        EXPECT_NEAR(c.decibels, getParameterValue(processor, 1), 1e-5f) << c.gain;
    }
    // Both ends must come back exactly, not merely within tolerance.
    TarvoProcessor atLimits;
    atLimits.setGain(1, 0.0f);
    EXPECT_EQ(-96.0f, getParameterValue(atLimits, 1));
    atLimits.setGain(1, 1.0f);
    EXPECT_EQ(0.0f, getParameterValue(atLimits, 1));
}

TEST(ProcessorParameters, AccessorsIgnoreBussesOutsideTheCells) {
    TarvoProcessor processor;
    // Busses -1, 16 and 1000 lie outside the cells: writes are dropped and reads give 0, and the
    // loop below confirms no real cell was touched.
    for (int32_t bus : {-1, 16, 1000}) {
        processor.setGain(bus, 3.0f);
        processor.setShaping(bus, 3.0f);
        EXPECT_EQ(0.0f, processor.getGain(bus));
        EXPECT_EQ(0.0f, processor.getShaping(bus));
    }
    for (int32_t bus = 0; bus < kMaxBusses; ++bus) EXPECT_EQ(1.0f, processor.getGain(bus));
}

TEST(ProcessorParameters, DecibelConversionsMatchTheFormulasAndRoundTrip) {
    for (float decibels : {-120.0f, -96.0f, -40.0f, -20.0f, -6.0f, -0.5f, 0.0f, 6.0f, 20.0f}) {
        SCOPED_TRACE(decibels);
        // The exponent is formed in single precision.
        const double gain = std::pow(10.0, static_cast<double>(decibels / 20.0f));
        // For -6 dB this is 10^(-0.3) ≈ 0.5011872, the gain the residual-level case above expects
        // in bus 1.
        EXPECT_NEAR(gain, decibelsToGain(decibels), 1e-7 * gain);
        EXPECT_NEAR(decibels, gainToDecibels(static_cast<float>(gain)), 1e-5);
        EXPECT_NEAR(decibels, gainToDecibels(decibelsToGain(decibels)), 1e-5);
    }
    EXPECT_EQ(1.0f, decibelsToGain(0.0f));
    EXPECT_EQ(0.0f, gainToDecibels(1.0f));
    // -96 dB is 10^(-4.8) ≈ 1.585e-5, the gain at the bottom of identifier 1's range.
    EXPECT_NEAR(1.5848926e-05f, decibelsToGain(-96.0f), 1e-11f);
}

}  // namespace
}  // namespace tarvo::test
