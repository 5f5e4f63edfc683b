#include "audio/BaseAudioProcessor.h"

namespace tarvo {

BaseAudioProcessor::~BaseAudioProcessor() = default;
bool BaseAudioProcessor::prepare(const AudioFormat&, const AudioFormat&) { return true; }
int32_t BaseAudioProcessor::getLatency(int32_t) { return 0; }
void BaseAudioProcessor::reset() {}

}  // namespace tarvo
