/*
 * Maps speaker type codes to fixed descriptions (position, names, low-frequency cutoff) through a
 * table, and gives AudioFormat a default channel-type layout per channel count. setDefaultLayout
 * ends with updateSpeakers, so channelTypes and speakers have the same length afterwards; code
 * that edits channelTypes directly must call updateSpeakers itself. The set, usable and equality
 * checks read only the rate and the type list.
 */
#include "audio/AudioFormat.h"

#include <array>
#include <cmath>
#include <stdexcept>

namespace tarvo {

namespace {

struct SpeakerRow {
    const char* shortName;
    const char* name;
    float x, y, z;
};

// Codes 1 to 21 in order; row 0 stands for every other code.
constexpr std::array<SpeakerRow, 22> kSpeakerRows{{
    {"N/A", "Undefined", 0.0f, 0.0f, 0.0f},
    {"M", "Mono", 0.0f, 1.0f, 0.0f},
    {"L", "Left", -1.0f, 1.0f, 0.0f},
    {"R", "Right", 1.0f, 1.0f, 0.0f},
    {"C", "Center", 0.0f, 1.0f, 0.0f},
    {"LFE", "Low frequency effects", 0.0f, -1.0f, 0.0f},
    {"LS", "Left surround", -1.0f, -1.0f, 0.0f},
    {"RS", "Right surround", 1.0f, -1.0f, 0.0f},
    {"LC", "Left of center", -0.5f, 1.0f, 0.0f},
    {"RC", "Right of center", 0.5f, 1.0f, 0.0f},
    {"S", "Surround", 0.0f, -1.0f, 0.0f},
    {"SL", "Side left", -1.0f, 0.0f, 0.0f},
    {"SR", "Side right", 1.0f, 0.0f, 0.0f},
    {"TM", "Top middle", 0.0f, 0.0f, 1.0f},
    {"TFL", "Top front left", -1.0f, 1.0f, 1.0f},
    {"TFC", "Top front center", 0.0f, 1.0f, 1.0f},
    {"TFR", "Top front right", 1.0f, 1.0f, 1.0f},
    {"TRL", "Top rear left", -1.0f, -1.0f, 1.0f},
    {"TRC", "Top rear center", 0.0f, -1.0f, 1.0f},
    {"TRR", "Top rear right", 1.0f, -1.0f, 1.0f},
    {"TSL", "Top side left", -1.0f, 0.0f, 1.0f},
    {"TSR", "Top side right", 1.0f, 0.0f, 1.0f},
}};

constexpr SpeakerType kLowFrequencyEffects = 5;
constexpr float kLowFrequencyCutoff = 120.0f;

// Codes past the table fall back to row 0, for example code 40 gives "N/A" at the origin, while
// SpeakerDescription still keeps 40 as its type.
const SpeakerRow& rowFor(SpeakerType code) { return code < kSpeakerRows.size() ? kSpeakerRows[code] : kSpeakerRows[0]; }

// Default layouts for 1 to 10 channels.
const std::vector<int32_t>& defaultLayout(int32_t numChannels) {
    static const std::array<std::vector<int32_t>, 11> layouts{{
        {},
        {1},
        {2, 3},
        {2, 3, 4},
        {2, 3, 6, 7},
        {2, 3, 4, 6, 7},
        {2, 3, 4, 5, 6, 7},
        {2, 3, 4, 6, 7, 11, 12},
        {2, 3, 4, 5, 6, 7, 11, 12},
        {2, 3, 4, 6, 7, 11, 12, 20, 21},
        {2, 3, 4, 5, 6, 7, 11, 12, 20, 21},
    }};
    // Zero, negative or counts above 10 pick the empty entry, which setDefaultLayout treats as
    // having no default.
    return layouts[numChannels >= 1 && numChannels <= 10 ? numChannels : 0];
}

}  // namespace

// Only code 5 gets the 120 Hz cutoff; every other code, including unknown ones, gets -1.
SpeakerDescription::SpeakerDescription(SpeakerType code)
    : type(code), x(rowFor(code).x), y(rowFor(code).y), z(rowFor(code).z),
      cutoffFrequency(code == kLowFrequencyEffects ? kLowFrequencyCutoff : -1.0f), shortName(rowFor(code).shortName),
      name(rowFor(code).name) {}

void AudioFormat::setDefaultLayout(int32_t numChannels) {
    if (numChannels < 0) throw std::length_error("vector too long");
    // Resizing first keeps the old entries for counts with no layout: 12 channels keeps the
    // existing types and adds zeros, while 3 channels is then replaced by {2, 3, 4}.
    channelTypes.resize(static_cast<size_t>(numChannels), 0);
    const std::vector<int32_t>& layout = defaultLayout(numChannels);
    // Counts without a layout keep the entries already there.
    if (!layout.empty()) channelTypes = layout;
    updateSpeakers();
}

void AudioFormat::updateSpeakers() {
    speakers.resize(channelTypes.size());
    // Types are stored signed but name unsigned codes; the conversion keeps the bits.
    for (size_t i = 0; i < channelTypes.size(); ++i)
        speakers[i] = std::make_shared<const SpeakerDescription>(static_cast<SpeakerType>(channelTypes[i]));
}

bool AudioFormat::isSet() const { return !channelTypes.empty() && sampleRate > 0.0; }

// isSet already rejects NaN and zero rates, since both fail the comparison with 0; this also
// rejects infinity.
bool AudioFormat::isUsable() const { return isSet() && std::isfinite(sampleRate); }

bool AudioFormat::operator==(const AudioFormat& other) const {
    return sampleRate == other.sampleRate && channelTypes == other.channelTypes;
}

}  // namespace tarvo
