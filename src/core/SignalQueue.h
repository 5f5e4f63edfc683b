#pragma once

#include <cstdint>
#include <list>

#include "core/HostAudio.h"
#include "core/Signal.h"
#include "core/SpareNodes.h"

namespace tarvo {

// First-in first-out store of multichannel audio kept as the pushed chunks themselves: pushing shares the
// block, and samples are copied only when they are taken out, so a frame may span several chunks.
//
// Asking for more than is queued never reads past the chunks: peek and popInto fill what they can and leave
// the rest of the destination as it was; the signals made by peek(n) and pop(n) hold zeros past the queued
// audio; popInto and pop then leave the queue empty with its channel count kept.
//
// The append calls copy instead, into chunks of a fixed capacity that the queue fills one after another: a
// stream of any block sizes then takes blocks of one size, and as many as the queued samples fill.
class SignalQueue {
public:
    void push(const Signal32& signal);
    // Copies `count` samples of every channel, from sample `from` of the source, to the end of the queue: into
    // the room left in the last chunk while the queue alone holds it, then into new chunks of chunkSamples.
    void append(const HostInput& source, int64_t from, int32_t count, int32_t chunkSamples);
    void append(const Signal32& source, int32_t chunkSamples);
    void appendZeros(int32_t numChannels, int32_t count, int32_t chunkSamples);
    // Copies the oldest numSamples samples of the destination's channels out and drops them from the queue;
    // refuses more than are queued, or more channels.
    void popInto(const HostOutput& destination, int32_t numSamples);
    // Keeps list nodes aside for `count` chunks, so that a queue growing to that many allocates none.
    void reserve(size_t count);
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
    // Calls copy(chunk, at, done, count) for each piece of an append of `count` samples.
    template <typename Copy>
    void appendWith(int32_t channels, int32_t count, int32_t chunkSamples, Copy copy);
    // Calls copy(chunk, start, done, count) for each piece of the oldest n samples; returns how many there were.
    template <typename Copy>
    int32_t forEachQueued(int32_t n, Copy copy) const;

    int64_t numQueuedSamples_ = 0;
    std::list<Signal32> chunks_;
    SpareNodes<Signal32> spareChunks_;  // so a stream of pushes stops allocating list nodes
    int32_t readOffset_ = 0;
    int32_t numChannels_ = -1;
};

}  // namespace tarvo
