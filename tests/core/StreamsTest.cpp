#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "MemoryInputStream.h"
#include "core/Streams.h"

namespace tarvo {
namespace {

using test::MemoryInputStream;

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
        if (c.bytesUsed == 1) value = stream.readInt8();
        if (c.bytesUsed == 2) value = stream.readInt16();
        if (c.bytesUsed == 4) value = stream.readInt32();
        EXPECT_EQ(c.expected, value) << "width " << c.bytesUsed;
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
    EXPECT_EQ(stream.getTotalLength(), stream.getPosition());
}

TEST(TypedReads, MissingBytesOfAShortReadCountAsZero) {
    MemoryInputStream stream(bytes({0x01, 0x02}));
    EXPECT_EQ(0x0201, stream.readInt32());
    EXPECT_EQ(0, stream.readInt16());
    EXPECT_EQ(0.0, stream.readDouble());
}

TEST(ReadString, EmptyStringConsumesOnlyTheLength) {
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
    EXPECT_EQ(7, stream.getPosition());
}

TEST(ReadString, NegativeLengthThrowsAfterConsumingIt) {
    MemoryInputStream stream(bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}));
    try {
        stream.readString();
        FAIL() << "expected std::length_error";
    } catch (const std::length_error& error) {
        EXPECT_STREQ("vector too long", error.what());
    }
    EXPECT_EQ(4, stream.getPosition());
}

TEST(ReadString, TwoStringsInARow) {
    MemoryInputStream stream(bytes({2, 0, 0, 0, 'h', 'i', 3, 0, 0, 0, 'y', 'o', 'u'}));
    EXPECT_EQ("hi", stream.readString());
    EXPECT_EQ("you", stream.readString());
}

}  // namespace
}  // namespace tarvo
