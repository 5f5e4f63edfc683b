/*
 * Tests the typed reads of MemoryInputStream and the chunked reading of BufferedInputStream over
 * an in-memory source. Typed reads are checked against little-endian byte patterns, for position
 * advance and for zero-filled short reads; strings are read as a 4-byte length followed by raw
 * bytes. BufferedInputStream is compared read for read with a plain MemoryInputStream over the
 * same data. A CountingInputStream source counts reads, seeks and queries, which shows how many
 * calls each pattern of use costs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "CountingInputStream.h"
#include "MemoryInputStream.h"
#include "core/Streams.h"

namespace tarvo {
namespace {

using test::CountingInputStream;
using test::MemoryInputStream;

// Each int is cast to char, so values 0x80 to 0xFF can be written as they are and arrive as their
// byte, e.g. 0xFF becomes the byte that readInt8 gives back as -1.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(TypedReads, IntegersAreLittleEndianAndSigned) {
    struct Case {
        std::string input;
        int bytesUsed;
        int64_t expected;
    };
    const Case cases[] = {
        {bytes({0x7F}), 1, 127},
        {bytes({0xFF}), 1, -1},
        {bytes({0x80}), 1, -128},
        {bytes({0x01, 0x02}), 2, 0x0201},
        {bytes({0xFE, 0xFF}), 2, -2},
        {bytes({0x00, 0x80}), 2, -32768},
        {bytes({0x01, 0x02, 0x03, 0x04}), 4, 0x04030201},
        {bytes({0xFE, 0xFF, 0xFF, 0xFF}), 4, -2},
        {bytes({0x00, 0x00, 0x00, 0x80}), 4, std::numeric_limits<int32_t>::min()},
        {bytes({0x18, 0xFC, 0xFF, 0xFF}), 4, -1000},
    };
    for (const Case& c : cases) {
        MemoryInputStream stream(c.input);
        int64_t value = 0;
        // The width picks the read, and the result is widened to int64_t so one expected column
        // covers all three widths and their signs.
        if (c.bytesUsed == 1) value = stream.readInt8();
        if (c.bytesUsed == 2) value = stream.readInt16();
        if (c.bytesUsed == 4) value = stream.readInt32();
        EXPECT_EQ(c.expected, value) << "width " << c.bytesUsed;
        // A read advances the position by exactly its width.
        EXPECT_EQ(c.bytesUsed, stream.getPosition());
    }
}

TEST(TypedReads, FloatingPointFromIeeeBitPatterns) {
    struct FloatCase {
        std::string input;
        float expected;
    };
    const FloatCase floats[] = {
        {bytes({0x00, 0x00, 0x80, 0x3F}), 1.0f},
        {bytes({0x00, 0x00, 0xC0, 0xBF}), -1.5f},
        {bytes({0x00, 0x00, 0x00, 0x00}), 0.0f},
    };
    for (const FloatCase& c : floats) {
        MemoryInputStream stream(c.input);
        EXPECT_EQ(c.expected, stream.readFloat());
    }

    struct DoubleCase {
        std::string input;
        double expected;
    };
    const DoubleCase doubles[] = {
        {bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), 1.0},
        {bytes({0, 0, 0, 0, 0, 0, 0x04, 0xC0}), -2.5},
        {bytes({0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), 0.1},
    };
    for (const DoubleCase& c : doubles) {
        MemoryInputStream stream(c.input);
        EXPECT_EQ(c.expected, stream.readDouble());
        EXPECT_EQ(8, stream.getPosition());
    }
}

TEST(TypedReads, SuccessiveReadsConsumeTheirWidths) {
    MemoryInputStream stream(bytes({0x05, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(5, stream.readInt8());
    EXPECT_EQ(0x1234, stream.readInt16());
    EXPECT_EQ(0x12345678, stream.readInt32());
    EXPECT_EQ(1.0f, stream.readFloat());
    // 1 + 2 + 4 + 4 = 11 bytes, the whole input, so nothing is skipped or read twice.
    EXPECT_EQ(stream.getTotalLength(), stream.getPosition());
}

TEST(TypedReads, MissingBytesOfAShortReadCountAsZero) {
    MemoryInputStream stream(bytes({0x01, 0x02}));
    // Only 0x01 and 0x02 arrive, and the two high bytes count as zero, giving 0x0201; after that
    // the stream is empty, so the next reads give all zeros.
    EXPECT_EQ(0x0201, stream.readInt32());
    EXPECT_EQ(0, stream.readInt16());
    EXPECT_EQ(0.0, stream.readDouble());
}

TEST(ReadString, EmptyStringConsumesOnlyTheLength) {
    // The 4-byte little-endian length of zero is consumed, and the 'x' after it is left unread.
    MemoryInputStream stream(bytes({0, 0, 0, 0, 'x'}));
    EXPECT_EQ("", stream.readString());
    EXPECT_EQ(4, stream.getPosition());
}

TEST(ReadString, BytesAreTakenAsTheyAreIncludingZeros) {
    MemoryInputStream stream(bytes({4, 0, 0, 0, 'a', 0, 0xE9, 'b', 'z'}));
    EXPECT_EQ(bytes({'a', 0, 0xE9, 'b'}), stream.readString());
    EXPECT_EQ(8, stream.getPosition());
}

TEST(ReadString, ShortReadIsPaddedWithZerosToTheDeclaredLength) {
    MemoryInputStream stream(bytes({5, 0, 0, 0, 'a', 'b', 'c'}));
    const std::string value = stream.readString();
    EXPECT_EQ(bytes({'a', 'b', 'c', 0, 0}), value);
    EXPECT_EQ(5u, value.size());
    // The position is 4 for the length plus the 3 bytes that were really there, not the 5 that
    // were declared.
    EXPECT_EQ(7, stream.getPosition());
}

TEST(ReadString, NegativeLengthThrowsAfterConsumingIt) {
    // All four 0xFF bytes read as a length of -1.
    MemoryInputStream stream(bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}));
    try {
        stream.readString();
        FAIL() << "expected std::length_error";
    } catch (const std::length_error& error) {
        // The exact message is checked, not only the exception type.
        EXPECT_STREQ("vector too long", error.what());
    }
    EXPECT_EQ(4, stream.getPosition());
}

TEST(ReadString, TwoStringsInARow) {
    MemoryInputStream stream(bytes({2, 0, 0, 0, 'h', 'i', 3, 0, 0, 0, 'y', 'o', 'u'}));
    EXPECT_EQ("hi", stream.readString());
    EXPECT_EQ("you", stream.readString());
}

// Bytes numbered by their position, so that a byte out of place shows.
std::string numberedBytes(size_t count) {
    std::string out(count, '\0');
    // With i * 7 alone the pattern would repeat every 256 bytes; the i / 251 term shifts it, so
    // bytes 256 apart differ. For example, i = 1 gives 7 and i = 251 gives 1758 & 0xFF = 222.
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

// The sizes below are set relative to the buffer's chunk, so the tests keep probing its edges if
// the chunk size changes.
constexpr int32_t kChunk = BufferedInputStream::kChunkBytes;

// Reads of every size around the chunk's, in turn, over three and a half chunks and past the end: the bytes
// and the counts delivered are the source's.
TEST(BufferedInputStream, DeliversTheSourcesBytesWhateverTheReadSizes) {
    const std::string data = numberedBytes(size_t{kChunk} * 7 / 2);
    const int32_t sizes[] = {1, 3, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 5, 4};
    for (const int32_t first : sizes) {
        BufferedInputStream buffered(std::make_shared<MemoryInputStream>(data));
        MemoryInputStream direct(data);
        for (size_t k = 0;; ++k) {
            // The first read uses the size under test, and later reads cycle through the whole
            // list, so reads of every size start at many offsets within a chunk.
            const int32_t count = k == 0 ? first : sizes[k % std::size(sizes)];
            std::string got(static_cast<size_t>(count), 'x'), expected(static_cast<size_t>(count), 'x');
            const int32_t delivered = buffered.read(got.data(), count);
            // The unbuffered stream over the same data is the reference for the delivered count,
            // the bytes and the position.
            ASSERT_EQ(direct.read(expected.data(), count), delivered) << "first " << first << ", read " << k;
            ASSERT_EQ(expected, got) << "first " << first << ", read " << k;
            ASSERT_EQ(direct.getPosition(), buffered.getPosition());
            // A read that delivers nothing means the end was reached, and the next size is tried.
            if (delivered == 0) break;
        }
    }
}

// Fields of a few bytes with the bytes left asked before each, as the model reader does: a source read per
// chunk and one question each about the length and the position, not a call per field.
TEST(BufferedInputStream, SmallReadsAndQueriesCostACallPerChunk) {
    const std::string data = numberedBytes(size_t{kChunk} * 4);
    auto source = std::make_shared<CountingInputStream>(data);
    BufferedInputStream buffered(source);
    int64_t sum = 0;
    while (buffered.getTotalLength() - buffered.getPosition() >= 4) sum += buffered.readInt32();
    EXPECT_NE(0, sum);
    EXPECT_EQ(int64_t{kChunk} * 4, buffered.getPosition());
    EXPECT_EQ(1, source->lengthQueries);
    EXPECT_EQ(1, source->positionQueries);
    // Four chunks of data need four source reads, plus at most one more that finds the end.
    EXPECT_LE(source->reads, 5);
}

// A read of a chunk or more goes straight to the caller, in one source read.
TEST(BufferedInputStream, LargeReadsGoStraightToTheCaller) {
    const std::string data = numberedBytes(size_t{kChunk} * 4);
    auto source = std::make_shared<CountingInputStream>(data);
    BufferedInputStream buffered(source);
    std::string head(10, '\0'), payload(size_t{kChunk} * 3, '\0');
    ASSERT_EQ(10, buffered.read(head.data(), 10));
    const int64_t readsBefore = source->reads;
    // Ten bytes into the first chunk, kChunk - 10 bytes are still buffered; those are copied
    // first.
    ASSERT_EQ(3 * kChunk, buffered.read(payload.data(), 3 * kChunk));
    EXPECT_EQ(data.substr(10, payload.size()), payload);
    EXPECT_EQ(readsBefore + 1, source->reads);
    // Only the remainder, 3 * kChunk - (kChunk - 10) = 2 * kChunk + 10 bytes, is asked of the
    // source, in a single read.
    EXPECT_EQ(3 * kChunk - (kChunk - 10), source->largestRead);
}

// Moving within the bytes already buffered asks nothing of the source (a read at the end of the first chunk
// brings in the second); moving elsewhere seeks it, and reads go on from there. A position past the end reads
// nothing.
TEST(BufferedInputStream, PositionsWithinTheChunkStayInTheBuffer) {
    const std::string data = numberedBytes(size_t{kChunk} * 2);
    auto source = std::make_shared<CountingInputStream>(data);
    BufferedInputStream buffered(source);
    // The first read fills the buffer with the first chunk.
    EXPECT_EQ(data[0], static_cast<char>(buffered.readInt8()));
    const struct {
        int64_t position;
        bool seeks;
    } moves[] = {{100, false}, {5, false}, {kChunk, false}, {kChunk + 7, false}, {3, true}, {int64_t{kChunk} * 5, true}};
    for (const auto& move : moves) {
        const int64_t seeksBefore = source->seeks;
        ASSERT_TRUE(buffered.setPosition(move.position)) << move.position;
        EXPECT_EQ(move.seeks ? seeksBefore + 1 : seeksBefore, source->seeks) << move.position;
        EXPECT_EQ(move.position, buffered.getPosition());
        char byte = 0;
        const int32_t delivered = buffered.read(&byte, 1);
        if (move.position < static_cast<int64_t>(data.size())) {
            ASSERT_EQ(1, delivered) << move.position;
            EXPECT_EQ(data[static_cast<size_t>(move.position)], byte) << move.position;
        } else {
            EXPECT_EQ(0, delivered) << move.position;
        }
    }
    // A negative position is refused.
    EXPECT_FALSE(buffered.setPosition(-1));
}

}  // namespace
}  // namespace tarvo
