/*
 * Tests SignalQueue, a FIFO of multichannel audio held as a list of Signal32 chunks, a read offset
 * into the oldest chunk and a 64-bit count of queued samples. push keeps the caller's block
 * shared, while append and appendZeros copy into chunks of their own. pop, peek, popInto and
 * discard read across chunk borders, drop each chunk once fully read, and zero-pad or leave the
 * destination tail when asked for more than is queued. The channel count is -1 until a non-empty
 * push sets it; it stays after the queue empties, and a different count replaces everything
 * queued. Negative counts and too-wide destinations throw std::invalid_argument and leave the
 * queue as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "SignalTestSupport.h"
#include "core/SignalQueue.h"

namespace tarvo {
namespace {

using test::channelValues;

// Sample i of channel c holds first + i + 100 * c, so every sample of a test stream is recognisable.
Signal32 ramp(int32_t channels, int32_t samples, float first) {
    Signal32 s(channels, samples);
    for (int32_t c = 0; c < channels; ++c) {
        float* p = s.getChannelPointer(c);
        for (int32_t i = 0; i < samples; ++i) p[i] = first + static_cast<float>(i + 100 * c);
    }
    return s;
}

// Gives the values ramp writes into channel c, so a chunk built by ramp from a later first value
// continues the stream where the previous chunk ended.
std::vector<float> expectedRamp(float first, int32_t count, int32_t c) {
    std::vector<float> v;
    for (int32_t i = 0; i < count; ++i) v.push_back(first + static_cast<float>(i + 100 * c));
    return v;
}

// Two channels in chunks of 3, 5 and 4 samples that together form one ramp 0..11.
class ThreeChunkQueue : public ::testing::Test {
protected:
    void SetUp() override {
        // The chunks start at 0, 3 and 8 with 3, 5 and 4 samples, so together they hold one
        // unbroken ramp 0..11 per channel.
        queue.push(ramp(2, 3, 0.0f));
        queue.push(ramp(2, 5, 3.0f));
        queue.push(ramp(2, 4, 8.0f));
    }

    // Checks every sample of s, so a missing or repeated sample at a chunk border shifts the ramp
    // and fails.
    void expectStreamFrom(const Signal32& s, float first) {
        ASSERT_EQ(2, s.numChannels);
        for (int32_t c = 0; c < 2; ++c) EXPECT_EQ(expectedRamp(first, s.numSamples, c), channelValues(s, c));
    }

    SignalQueue queue;
};

TEST_F(ThreeChunkQueue, PopAssemblesAcrossChunksAndKeepsTheRest) {
    // Six samples take all 3 of the first chunk and 3 of the 5 in the second. The first chunk is
    // dropped and the offset stands at 3 inside the second.
    Signal32 first = queue.pop(6);
    ASSERT_EQ(6, first.numSamples);
    expectStreamFrom(first, 0.0f);
    EXPECT_EQ(6, queue.numQueuedSamples());
    EXPECT_EQ(3, queue.readOffset());
    EXPECT_EQ(2u, queue.chunks().size());

    // The remaining 2 + 4 samples empty the queue, yet the channel count is kept.
    Signal32 rest = queue.pop(6);
    expectStreamFrom(rest, 6.0f);
    EXPECT_EQ(0, queue.numQueuedSamples());
    EXPECT_EQ(0, queue.readOffset());
    EXPECT_TRUE(queue.chunks().empty());
    EXPECT_EQ(2, queue.numChannels());
}

TEST_F(ThreeChunkQueue, PeekCopiesWithoutConsuming) {
    // peek copies without moving the read offset, so the following pop returns the same six
    // samples.
    expectStreamFrom(queue.peek(6), 0.0f);
    EXPECT_EQ(12, queue.numQueuedSamples());
    EXPECT_EQ(0, queue.readOffset());
    expectStreamFrom(queue.pop(6), 0.0f);
    // A peek that starts inside a chunk after a pop.
    expectStreamFrom(queue.peek(5), 6.0f);
}

TEST_F(ThreeChunkQueue, PeekIntoLongerDestinationLeavesItsTail) {
    Signal32 destination(2, 20, -1.0f);
    // Only the 12 queued samples are written; the destination's samples 12 to 19 keep their -1.
    queue.peek(destination);
    for (int32_t c = 0; c < 2; ++c) {
        std::vector<float> expected = expectedRamp(0.0f, 12, c);
        expected.resize(20, -1.0f);
        EXPECT_EQ(expected, channelValues(destination, c));
    }
    EXPECT_EQ(12, queue.numQueuedSamples());
}

TEST_F(ThreeChunkQueue, PoppingWhatIsLeftOfTheOldestChunkRemovesIt) {
    // The offset only advances within a chunk. Reading a chunk's last sample removes the chunk and
    // resets the offset to 0, rather than leaving it at the chunk's length.
    queue.pop(2);
    EXPECT_EQ(2, queue.readOffset());
    queue.pop(1);
    EXPECT_EQ(0, queue.readOffset());
    EXPECT_EQ(2u, queue.chunks().size());
    queue.pop(5);
    EXPECT_EQ(0, queue.readOffset());
    EXPECT_EQ(1u, queue.chunks().size());
    expectStreamFrom(queue.peek(4), 8.0f);
}

TEST_F(ThreeChunkQueue, DiscardDropsAcrossChunkBorders) {
    struct Case {
        int32_t discard;
        int64_t left;
        int32_t readOffset;
        size_t chunks;
    };
    // For discard 4, the 3-sample chunk goes and 1 sample of the 5-sample chunk is skipped,
    // leaving 8 samples, offset 1 and two chunks. For 11, the first two chunks go and offset 3
    // sits in the last chunk with 1 sample left; 100 just empties the queue.
    const Case cases[] = {
        {0, 12, 0, 3}, {2, 10, 2, 3}, {3, 9, 0, 2}, {4, 8, 1, 2}, {8, 4, 0, 1},
        {11, 1, 3, 1}, {12, 0, 0, 0}, {100, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.discard);
        // The fixture queue is reused across cases, so it is cleared and filled again before each
        // discard.
        queue.clear();
        SetUp();
        queue.discard(k.discard);
        EXPECT_EQ(k.left, queue.numQueuedSamples());
        EXPECT_EQ(k.readOffset, queue.readOffset());
        EXPECT_EQ(k.chunks, queue.chunks().size());
        EXPECT_EQ(2, queue.numChannels());
        // Stream values equal their positions, so what is left must start at the discarded count.
        if (k.left > 0) expectStreamFrom(queue.peek(static_cast<int32_t>(k.left)), static_cast<float>(k.discard));
    }
}

TEST_F(ThreeChunkQueue, DiscardingEverythingKeepsTheChannelCount) {
    queue.discard(100);
    EXPECT_EQ(0, queue.numQueuedSamples());
    EXPECT_EQ(2, queue.numChannels());
    // An empty queue with a known channel count pops a signal with that count and no samples.
    Signal32 none = queue.pop(0);
    EXPECT_EQ(2, none.numChannels);
    EXPECT_EQ(0, none.numSamples);
}

TEST_F(ThreeChunkQueue, PoppingMoreThanQueuedGivesWhatIsThereAndEmptiesTheQueue) {
    // pop returns the requested length, not the queued one, so samples 12 to 19 come out as zeros.
    Signal32 all = queue.pop(20);
    ASSERT_EQ(20, all.numSamples);
    for (int32_t c = 0; c < 2; ++c) {
        std::vector<float> expected = expectedRamp(0.0f, 12, c);
        expected.resize(20, 0.0f);
        EXPECT_EQ(expected, channelValues(all, c));
    }
    EXPECT_EQ(0, queue.numQueuedSamples());
    EXPECT_TRUE(queue.chunks().empty());
    EXPECT_EQ(2, queue.numChannels());
}

TEST_F(ThreeChunkQueue, PopIntoMoreThanQueuedLeavesTheDestinationTail) {
    // After one pop, 11 samples remain. popInto writes 1..11, and the last 4 of the 15 destination
    // samples keep -1.
    queue.pop(1);
    Signal32 destination(2, 15, -1.0f);
    queue.popInto(destination);
    for (int32_t c = 0; c < 2; ++c) {
        std::vector<float> expected = expectedRamp(1.0f, 11, c);
        expected.resize(15, -1.0f);
        EXPECT_EQ(expected, channelValues(destination, c));
    }
    EXPECT_EQ(0, queue.numQueuedSamples());
    EXPECT_EQ(0, queue.readOffset());
}

TEST_F(ThreeChunkQueue, PeekBeyondTheQueuedAudioIsZero) {
    Signal32 frame = queue.peek(16);
    for (int32_t c = 0; c < 2; ++c) {
        std::vector<float> expected = expectedRamp(0.0f, 12, c);
        expected.resize(16, 0.0f);
        EXPECT_EQ(expected, channelValues(frame, c));
    }
    EXPECT_EQ(12, queue.numQueuedSamples());
}

TEST_F(ThreeChunkQueue, DestinationWithFewerChannelsTakesTheFirstOnes) {
    Signal32 mono(1, 7, -1.0f);
    // A one-channel destination takes channel 0 only, but its 7 samples are consumed from every
    // channel, leaving 5.
    queue.popInto(mono);
    EXPECT_EQ(expectedRamp(0.0f, 7, 0), channelValues(mono, 0));
    EXPECT_EQ(5, queue.numQueuedSamples());
}

TEST_F(ThreeChunkQueue, RefusesWhatWouldReadOutsideTheChunks) {
    // Three channels would read past the two in each chunk. The throw comes before any write, so
    // channel 2 still holds -1 and nothing is consumed.
    Signal32 tooWide(3, 4, -1.0f);
    EXPECT_THROW(queue.peek(tooWide), std::invalid_argument);
    EXPECT_THROW(queue.popInto(tooWide), std::invalid_argument);
    EXPECT_THROW(queue.pop(-1), std::invalid_argument);
    EXPECT_THROW(queue.peek(-1), std::invalid_argument);
    EXPECT_THROW(queue.discard(-1), std::invalid_argument);
    EXPECT_EQ(12, queue.numQueuedSamples());
    EXPECT_EQ(std::vector<float>(4, -1.0f), channelValues(tooWide, 2));
}

TEST(SignalQueue, PushSharesTheBlockAndPopCopiesOut) {
    SignalQueue queue;
    Signal32 block = ramp(1, 4, 0.0f);
    queue.push(block);
    // push keeps the caller's block instead of copying the samples.
    EXPECT_EQ(block.data, queue.chunks().front().data);

    // A later write into the pushed signal must not reach the queued audio.
    block.fill(9.0f);
    // block still shares its data with the queue, so the fill clones it first and the queued chunk
    // keeps 0..3.
    EXPECT_EQ(expectedRamp(0.0f, 4, 0), channelValues(queue.peek(4), 0));

    // Popping into a signal that shares the very block being read writes into a private copy.
    Signal32 shared = queue.chunks().front();
    const Signal32 witness = shared;
    // shared, witness and the queue all hold the first chunk's block. After discarding 1, the four
    // samples to pop are 1, 2, 3 from that chunk and 4 from the new one, written into a fresh copy
    // so witness still reads 0..3; 5, 6 and 7 stay queued.
    queue.push(ramp(1, 4, 4.0f));
    queue.discard(1);
    queue.popInto(shared);
    EXPECT_NE(shared.data, witness.data);
    EXPECT_EQ(expectedRamp(1.0f, 4, 0), channelValues(shared, 0));
    EXPECT_EQ(expectedRamp(0.0f, 4, 0), channelValues(witness, 0));
    EXPECT_EQ(expectedRamp(5.0f, 3, 0), channelValues(queue.pop(3), 0));
}

TEST(SignalQueue, EmptyPushesChangeNothing) {
    SignalQueue fresh;
    // Neither a default signal nor one with channels but no samples sets the channel count or adds
    // a chunk.
    fresh.push(Signal32());
    fresh.push(Signal32(2, 0));
    EXPECT_EQ(-1, fresh.numChannels());
    EXPECT_TRUE(fresh.chunks().empty());

    SignalQueue mono;
    mono.push(ramp(1, 5, 0.0f));
    mono.push(Signal32());
    mono.push(Signal32(2, 0));
    // Empty pushes with another channel count do not reset a one-channel queue either.
    EXPECT_EQ(1, mono.numChannels());
    EXPECT_EQ(5, mono.numQueuedSamples());
    EXPECT_EQ(1u, mono.chunks().size());
}

TEST(SignalQueue, WithoutAChannelCountPopAndPeekGiveTheEmptySignal) {
    SignalQueue queue;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Without a channel count, pop and peek return the default signal with no block. clear
        // must bring the queue back to this state, which the second round checks.
        for (const Signal32& s : {queue.pop(4), queue.peek(4)}) {
            EXPECT_FALSE(s.data);
            EXPECT_EQ(0, s.numChannels);
            EXPECT_EQ(0, s.numSamples);
        }
        EXPECT_EQ(0, queue.numQueuedSamples());
        queue.push(ramp(2, 3, 0.0f));
        queue.clear();
        EXPECT_EQ(-1, queue.numChannels());
        EXPECT_TRUE(queue.chunks().empty());
        EXPECT_EQ(0, queue.readOffset());
    }
}

TEST(SignalQueue, ZeroChannelAudioIsCountedButNeverPopped) {
    SignalQueue queue;
    // Zero channels is still a channel count: the samples are counted, but pop returns no block
    // and consumes nothing.
    queue.push(Signal32(0, 5));
    EXPECT_EQ(0, queue.numChannels());
    EXPECT_EQ(5, queue.numQueuedSamples());
    EXPECT_FALSE(queue.pop(3).data);
    EXPECT_EQ(5, queue.numQueuedSamples());
}

TEST(SignalQueue, ANewChannelCountReplacesTheQueuedAudio) {
    SignalQueue queue;
    queue.push(ramp(1, 3, 0.0f));
    queue.push(ramp(1, 4, 3.0f));
    queue.discard(1);
    // The 2-channel push drops the 6 one-channel samples still queued and the read offset, keeping
    // only the new chunk.
    queue.push(ramp(2, 6, 50.0f));
    EXPECT_EQ(2, queue.numChannels());
    EXPECT_EQ(6, queue.numQueuedSamples());
    EXPECT_EQ(0, queue.readOffset());
    EXPECT_EQ(1u, queue.chunks().size());
    Signal32 out = queue.pop(6);
    ASSERT_EQ(2, out.numChannels);
    for (int32_t c = 0; c < 2; ++c) EXPECT_EQ(expectedRamp(50.0f, 6, c), channelValues(out, c));
}

TEST(SignalQueue, CountsBeyondThirtyTwoBits) {
    // One shared block pushed many times: the total passes 2^31 while memory stays at one block.
    const int32_t chunk = 1 << 24;
    const int32_t pushes = 130;
    const int64_t total = int64_t{chunk} * pushes;
    // 2^24 * 130 = 2,181,038,080, which is above INT32_MAX = 2,147,483,647.
    ASSERT_GT(total, std::numeric_limits<int32_t>::max());
    SignalQueue queue;
    const Signal32 block(1, chunk);
    for (int32_t i = 0; i < pushes; ++i) queue.push(block);
    EXPECT_EQ(total, queue.numQueuedSamples());

    const int32_t most = std::numeric_limits<int32_t>::max();
    // INT32_MAX is 128 * 2^24 - 1, so 127 chunks go whole and the offset ends at 2^24 - 1 in the
    // 128th. That leaves 33,554,433 samples across 3 chunks.
    queue.discard(most);
    EXPECT_EQ(total - most, queue.numQueuedSamples());
    EXPECT_EQ(most % chunk, queue.readOffset());
    EXPECT_EQ(static_cast<size_t>((total - most + chunk - 1) / chunk), queue.chunks().size());

    // The second discard asks for more than is left and empties the queue.
    queue.discard(most);
    EXPECT_EQ(0, queue.numQueuedSamples());
    EXPECT_TRUE(queue.chunks().empty());
}

// Appends of any sizes fill chunks of the given capacity one after another, so the chunks a stream takes
// follow the samples queued, not the number of appends; the samples come out in order, planar or interleaved.
TEST(SignalQueue, AppendsFillFixedChunksInOrder) {
    const std::vector<float> left = expectedRamp(0.0f, 23, 0), right = expectedRamp(0.0f, 23, 1);
    for (const bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "planar");
        SignalQueue queue;
        std::vector<float> frames;
        for (size_t i = 0; i < left.size(); ++i) frames.insert(frames.end(), {left[i], right[i]});
        // Planar input is an array of channel pointers; interleaved input is one buffer of left,
        // right frames.
        const float* channels[2] = {left.data(), right.data()};
        const HostInput source = interleaved ? HostInput{.frames = frames.data(), .numChannels = 2}
                                             : HostInput{.channels = channels, .numChannels = 2};
        // Counts 1, 2, 9 and 11 cover samples 0..22 without gaps. With capacity 8, the 23 samples
        // fill 8 + 8 + 7, which makes three chunks.
        for (const auto& [from, count] : {std::pair{0, 1}, {1, 2}, {3, 9}, {12, 11}})
            queue.append(source, from, count, 8);
        EXPECT_EQ(23, queue.numQueuedSamples());
        EXPECT_EQ(3u, queue.chunks().size());

        std::vector<float> outLeft(10), outRight(10), outFrames(26);
        float* out[2] = {outLeft.data(), outRight.data()};
        // Ten planar samples come out first, then the remaining 13 as 26 interleaved floats.
        queue.popInto(HostOutput{.channels = out, .numChannels = 2}, 10);
        EXPECT_EQ(expectedRamp(0.0f, 10, 0), outLeft);
        EXPECT_EQ(expectedRamp(0.0f, 10, 1), outRight);
        queue.popInto(HostOutput{.frames = outFrames.data(), .numChannels = 2}, 13);
        for (size_t i = 0; i < 13; ++i) {
            EXPECT_EQ(left[10 + i], outFrames[2 * i]);
            EXPECT_EQ(right[10 + i], outFrames[2 * i + 1]);
        }
        EXPECT_EQ(0, queue.numQueuedSamples());
        // The queue is empty, so asking for one sample into a host output throws.
        EXPECT_THROW(queue.popInto(HostOutput{.channels = out, .numChannels = 2}, 1), std::invalid_argument);
    }
}

// A pushed block is shared with its caller: an append never writes into it, even where it has room.
TEST(SignalQueue, AppendLeavesSharedBlocksAlone) {
    SignalQueue queue;
    Signal32 block = ramp(1, 8, 0.0f);
    // shorter views only the first 4 of block's 8 samples, so block has room after the queued
    // part.
    Signal32 shorter = block;
    shorter.numSamples = 4;
    queue.push(shorter);
    // The 3 appended samples go to a new chunk; writing them into the shared block would overwrite
    // block's samples 4..6.
    queue.append(ramp(1, 3, 4.0f), 8);
    EXPECT_EQ(2u, queue.chunks().size());
    EXPECT_EQ(expectedRamp(0.0f, 8, 0), channelValues(block, 0));
    EXPECT_EQ(expectedRamp(0.0f, 7, 0), channelValues(queue.pop(7), 0));
}

TEST(SignalQueue, AppendedZerosAndANewChannelCount) {
    SignalQueue queue;
    // Queues five zero samples on each of two channels; channel 1 reads back as zeros.
    queue.appendZeros(2, 5, 4);
    EXPECT_EQ(std::vector<float>(5, 0.0f), channelValues(queue.peek(5), 1));
    // An append with one channel replaces the two-channel zeros, so the pop starts at 3.
    queue.append(ramp(1, 2, 3.0f), 4);
    EXPECT_EQ(1, queue.numChannels());
    EXPECT_EQ(expectedRamp(3.0f, 2, 0), channelValues(queue.pop(2), 0));
}

}  // namespace
}  // namespace tarvo
