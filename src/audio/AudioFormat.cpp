#include "audio/AudioFormat.h"

namespace tarvo {

SpeakerDescription::SpeakerDescription(SpeakerType code)
    : type(code), x(0), y(0), z(0), cutoffFrequency(-1.0f), shortName("N/A"), name("Undefined") {}

void AudioFormat::setDefaultLayout(int32_t) {}
void AudioFormat::updateSpeakers() {}
bool AudioFormat::isSet() const { return false; }
bool AudioFormat::isUsable() const { return false; }
bool AudioFormat::operator==(const AudioFormat& other) const {
    return sampleRate == other.sampleRate && channelTypes == other.channelTypes;
}

}  // namespace tarvo
