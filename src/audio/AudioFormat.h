#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {

using SpeakerType = uint32_t;

// One loudspeaker of a layout. Never changed once built, so formats share descriptions freely.
struct SpeakerDescription {
    explicit SpeakerDescription(SpeakerType code);

    SpeakerType type;       // the code it was built from, also for codes outside the table
    float x;                // -1 left to +1 right
    float y;                // +1 front to -1 rear
    float z;                // 0 ear level, 1 top
    float cutoffFrequency;  // hertz; -1 = none
    std::string shortName;
    std::string name;
};

// Speaker type per channel, one shared description per channel and a sample rate (0 = not set).
class AudioFormat {
public:
    std::vector<int32_t> channelTypes;
    std::vector<std::shared_ptr<const SpeakerDescription>> speakers;
    double sampleRate = 0.0;

    // Default channel types for the count (codes 0 past the known layouts), then updateSpeakers. A negative
    // count throws std::length_error and changes nothing.
    void setDefaultLayout(int32_t numChannels);
    // One new description per channel type.
    void updateSpeakers();

    int32_t numChannels() const { return static_cast<int32_t>(channelTypes.size()); }
    // At least one channel and a rate above 0.
    bool isSet() const;
    // Set, with a finite rate: what a processor accepts.
    bool isUsable() const;

    // Equal rates (a NaN rate equals nothing) and equal type lists; the descriptions are not compared.
    bool operator==(const AudioFormat& other) const;
};

}  // namespace tarvo
