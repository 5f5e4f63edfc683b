/*
 * Keeps a first-in, first-out queue of audio as a list of Signal32 chunks, with a read offset into
 * the front chunk and a running total of queued samples. push shares a whole signal's block. The
 * append paths copy into the tail chunk while it has room and is owned alone, and open new chunks
 * as needed. Reads walk the chunks from the read offset, and discard drops samples and retires
 * emptied chunks. A change of channel count clears what was queued.
 */
#include "core/SignalQueue.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/VectorArithmetic.h"

namespace tarvo {

namespace {

void requireCount(int32_t n, const char* operation) {
    if (n < 0) throw std::invalid_argument(std::string("signal queue ") + operation + ": negative sample count");
}

}  // namespace

void SignalQueue::push(const Signal32& signal) {
    if (!signal.data || signal.numSamples <= 0) return;
    if (numChannels_ != -1 && signal.numChannels != numChannels_) clear();
    numChannels_ = signal.numChannels;
    // Assigning the handle shares the signal's block without copying samples; while the caller
    // still holds it, appendWith will not write into it.
    spareChunks_.append(chunks_) = signal;
    numQueuedSamples_ += signal.numSamples;
}

template <typename Copy>
void SignalQueue::appendWith(int32_t channels, int32_t count, int32_t chunkSamples, Copy copy) {
    if (count <= 0 || channels <= 0) return;
    if (numChannels_ != -1 && channels != numChannels_) clear();
    numChannels_ = channels;
    for (int32_t done = 0; done < count;) {
        Signal32* tail = chunks_.empty() ? nullptr : &chunks_.back();
        // Another owner may read the block, and past its own count it is not the queue's to fill.
        const bool fits = tail && tail->numChannels == channels && tail->data && tail->data.isSoleOwner() &&
                          tail->data->numSamples > tail->numSamples;
        if (!fits) {
            tail = &(spareChunks_.append(chunks_) = Signal32(channels, std::max(chunkSamples, 1)));
            // The new block holds max(chunkSamples, 1) samples but the handle counts 0, so the
            // room past numSamples is filled below. For example, with chunkSamples 256, count 600
            // and 100 free in the tail, 100 go to the tail, then 256 and 244 go into two new
            // chunks.
            tail->numSamples = 0;
        }
        const int32_t n = std::min(count - done, tail->data->numSamples - tail->numSamples);
        copy(*tail, tail->numSamples, done, n);
        tail->numSamples += n;
        numQueuedSamples_ += n;
        done += n;
    }
}

void SignalQueue::append(const HostInput& source, int64_t from, int32_t count, int32_t chunkSamples) {
    appendWith(source.numChannels, count, chunkSamples, [&](Signal32& chunk, int32_t at, int32_t done, int32_t n) {
        copyFromHost(source, from + done, chunk, at, n);
    });
}

void SignalQueue::append(const Signal32& source, int32_t chunkSamples) {
    if (!source.data) return;
    appendWith(source.numChannels, source.numSamples, chunkSamples,
               [&](Signal32& chunk, int32_t at, int32_t done, int32_t n) {
                   for (int32_t c = 0; c < source.numChannels; ++c)
                       copyFloats(source.channel(c) + done, chunk.getChannelPointer(c) + at, n);
               });
}

void SignalQueue::appendZeros(int32_t numChannels, int32_t count, int32_t chunkSamples) {
    appendWith(numChannels, count, chunkSamples, [](Signal32& chunk, int32_t at, int32_t, int32_t n) {
        for (int32_t c = 0; c < chunk.numChannels; ++c) zeroFloats(chunk.getChannelPointer(c) + at, n);
    });
}

void SignalQueue::reserve(size_t count) { spareChunks_.reserve(count, Signal32()); }

template <typename Copy>
int32_t SignalQueue::forEachQueued(int32_t n, Copy copy) const {
    int32_t remaining = n;
    int32_t start = readOffset_;
    for (auto chunk = chunks_.begin(); chunk != chunks_.end() && remaining > 0; ++chunk) {
        const int32_t count = std::min(chunk->numSamples - start, remaining);
        // Only the first chunk starts at readOffset_. With readOffset_ 30, chunks of 100 and 256
        // and n = 200, 70 samples come from the first chunk and 130 from the second; fewer than n
        // come back if the queue runs short.
        copy(*chunk, start, n - remaining, count);
        remaining -= count;
        start = 0;
    }
    return n - remaining;
}

int32_t SignalQueue::copyOut(Signal32& destination) const {
    const int32_t n = destination.numSamples;
    if (n <= 0 || chunks_.empty() || destination.numChannels <= 0) return 0;
    // A destination may take fewer channels than are queued, but not more.
    if (destination.numChannels > numChannels_)
        throw std::invalid_argument("signal queue: destination has more channels than the queued audio");
    return forEachQueued(n, [&](const Signal32& chunk, int32_t start, int32_t done, int32_t count) {
        for (int32_t c = 0; c < destination.numChannels; ++c)
            copyFloats(chunk.channel(c) + start, destination.getChannelPointer(c) + done, count);
    });
}

void SignalQueue::popInto(const HostOutput& destination, int32_t numSamples) {
    requireCount(numSamples, "popInto");
    // Unlike the Signal32 overload, this one refuses to pop more than is queued, and a destination
    // with no channels just drops the samples.
    if (numSamples > numQueuedSamples_) throw std::invalid_argument("signal queue popInto: more samples than queued");
    if (numSamples == 0 || destination.numChannels <= 0) return discard(numSamples);
    if (destination.numChannels > numChannels_)
        throw std::invalid_argument("signal queue: destination has more channels than the queued audio");
    forEachQueued(numSamples, [&](const Signal32& chunk, int32_t start, int32_t done, int32_t count) {
        copyToHost(chunk, start, destination, done, count);
    });
    discard(numSamples);
}

void SignalQueue::peek(Signal32& destination) const { copyOut(destination); }

Signal32 SignalQueue::makeZeroPadded(int32_t n) const {
    Signal32 out(numChannels_, n);
    const int32_t copied = copyOut(out);
    // Samples past the queued audio are zeros.
    if (copied < n) out.fill(0.0f, copied, n, -1);
    return out;
}

Signal32 SignalQueue::peek(int32_t n) const {
    requireCount(n, "peek");
    if (numChannels_ <= 0) return Signal32();
    return makeZeroPadded(n);
}

void SignalQueue::discard(int32_t n) {
    requireCount(n, "discard");
    // Dropping everything keeps numChannels_, unlike clear, so later audio with a different
    // channel count still clears first.
    if (n >= numQueuedSamples_) {
        spareChunks_.recycleAll(chunks_);
        readOffset_ = 0;
        numQueuedSamples_ = 0;
        return;
    }
    // n is below the queued total, so the chunks cannot run out here.
    for (int32_t left = n; left > 0;) {
        const int32_t available = chunks_.front().numSamples - readOffset_;
        // A chunk holding more than what is left only moves the read offset; a chunk that is used
        // up is retired, and the next one starts at 0.
        if (available > left) {
            readOffset_ += left;
            break;
        }
        spareChunks_.recycleFront(chunks_);
        left -= available;
        readOffset_ = 0;
    }
    numQueuedSamples_ -= n;
}

void SignalQueue::popInto(Signal32& destination) {
    // Consume the full request even when fewer samples were there: the queue is then simply empty.
    const int32_t n = std::max(destination.numSamples, 0);
    copyOut(destination);
    discard(n);
}

Signal32 SignalQueue::pop(int32_t n) {
    requireCount(n, "pop");
    // With no channels yet there is nothing to shape the result, so an empty signal comes back.
    if (numChannels_ <= 0) return Signal32();
    Signal32 out = makeZeroPadded(n);
    discard(n);
    return out;
}

void SignalQueue::clear() {
    spareChunks_.recycleAll(chunks_);
    readOffset_ = 0;
    numQueuedSamples_ = 0;
    // -1 lets the next audio of any channel count start the queue without clearing.
    numChannels_ = -1;
}

}  // namespace tarvo
