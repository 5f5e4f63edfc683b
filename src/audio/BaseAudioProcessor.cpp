#include "audio/BaseAudioProcessor.h"

namespace tarvo {

BaseAudioProcessor::~BaseAudioProcessor() = default;

bool BaseAudioProcessor::prepare(const AudioFormat& input, const AudioFormat& output) {
    // Frames could not be windowed for such formats, so they are refused here rather than when audio runs.
    if (!input.isUsable() || !output.isUsable()) return false;
    if (input == inputFormat && output == outputFormat) return true;
    // Assignment copies types, rate and the shared descriptions, and is harmless for a format passed as
    // its own argument.
    inputFormat = input;
    outputFormat = output;
    return true;
}

int32_t BaseAudioProcessor::getLatency(int32_t) { return 0; }

void BaseAudioProcessor::reset() {}

}  // namespace tarvo
