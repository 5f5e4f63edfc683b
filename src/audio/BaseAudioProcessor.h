#pragma once

#include <cstdint>

#include "audio/AudioFormat.h"
#include "core/Signal.h"

namespace tarvo {

// Root of every audio processor: the formats it takes and gives, and the four operations it offers.
class BaseAudioProcessor {
public:
    virtual ~BaseAudioProcessor();

    // Stores both formats unless they equal the stored ones. Returns false, storing nothing, when either
    // format has no channels or a rate that is not a finite value above 0.
    virtual bool prepare(const AudioFormat& input, const AudioFormat& output);
    // Samples of delay at the processor's rate for blocks of blockSize samples.
    virtual int32_t getLatency(int32_t blockSize);
    // Drops all state that depends on earlier audio.
    virtual void reset();
    // Consumes one block and returns the audio that is complete.
    virtual Signal32 process(const Signal32& input) = 0;

    AudioFormat inputFormat;
    AudioFormat outputFormat;
};

}  // namespace tarvo
