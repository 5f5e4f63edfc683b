#pragma once

#include <cstdint>
#include <list>

#include "core/Signal.h"
#include "core/SpareNodes.h"

namespace tarvo {

// First-in first-out store of multichannel audio kept as the pushed chunks themselves: pushing shares the
// block, and samples are copied only when they are taken out, so a frame may span several chunks.
//
// Asking for more than is queued never reads past the chunks: peek and popInto fill what they can and leave
// the rest of the destination as it was; the signals made by peek(n) and pop(n) hold zeros past the queued
// audio; popInto and pop then leave the queue empty with its channel count kept.
class SignalQueue {
public:
    void push(const Signal32& signal);
    void peek(Signal32& destination) const;
    Signal32 peek(int32_t n) const;
    void discard(int32_t n);
    void popInto(Signal32& destination);
    Signal32 pop(int32_t n);
    void clear();

    int64_t numQueuedSamples() const { return numQueuedSamples_; }
    int32_t numChannels() const { return numChannels_; }  // -1 until the first non-empty push
    int32_t readOffset() const { return readOffset_; }    // samples already taken from the oldest chunk
    const std::list<Signal32>& chunks() const { return chunks_; }

private:
    // Copies from the front into the destination without consuming; returns the samples copied per channel.
    int32_t copyOut(Signal32& destination) const;
    Signal32 makeZeroPadded(int32_t n) const;

    int64_t numQueuedSamples_ = 0;
    std::list<Signal32> chunks_;
    SpareNodes<Signal32> spareChunks_;  // so a stream of pushes stops allocating list nodes
    int32_t readOffset_ = 0;
    int32_t numChannels_ = -1;
};

}  // namespace tarvo
