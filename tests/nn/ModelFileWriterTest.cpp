/*
 * Checks the exact bytes the test-side ModelFile writer produces for headers, packing specs,
 * tensor records and layer records, and its float-to-half rounding. Each test fills a plain struct
 * and serialises it through bytes, writePacking, writeTensor or writeLayer. It then compares the
 * result with a string assembled from hex listings and literal text. The version set on a
 * ModelFile or passed to writeTensor decides which optional fields are written, so the same data
 * gives different bytes per version.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "ModelFileWriter.h"
#include "TempFile.h"

namespace tarvo::test {
namespace {

// "0b 00 ff" -> the three bytes.
std::string hex(const std::string& text) {
    // Whitespace separates the pairs, so the spacing inside a listing has no effect and an empty
    // listing gives an empty string.
    std::istringstream in(text);
    std::string out;
    std::string pair;
    while (in >> pair) out.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
    return out;
}

// Only these fields are set; every other field keeps the defaults that the expected strings below
// spell out. The frame size is set even for version 4100, whose header must leave it out.
ModelFile smallModel(int32_t version) {
    ModelFile model;
    model.version = version;
    model.inputPacking.count = 257;
    model.outputPacking.count = 3;
    model.frameSize = 480;
    return model;
}

TEST(ModelFileWriter, Version4100HeaderHasNoFrameSizeNorOutputNames) {
    const std::string expected = hex("0b 00 00 00") + "TARVO.model" + hex("04 10 00 00") +
                                 hex("07 00") +                    // model identifier
                                 hex("00 00 00 00 00 70 e7 40") +  // 48000.0
                                 hex("01 04 01 01") +              // 1 channel, packing 4, count 257
                                 hex("00 01") +                    // output mode, output channels
                                 hex("04 03 00") +                 // output packing 4, count 3
                                 hex("00 02 80 00") +              // FFT 512, hop 128
                                 hex("00 00 00 00") + hex("05 00 00 00") + "input";
    EXPECT_EQ(expected, smallModel(4100).bytes());
}

TEST(ModelFileWriter, Version4106HeaderHasFrameSizeAndOutputNames) {
    const std::string expected = hex("0b 00 00 00") + "TARVO.model" + hex("0a 10 00 00") + hex("07 00") +
                                 hex("00 00 00 00 00 70 e7 40") + hex("01 04 01 01") + hex("00 01") +
                                 hex("01") + hex("09 00 00 00") + "Processed" + hex("08 00 00 00") + "Residual" +
                                 hex("04 03 00") +
                                 hex("00 02 e0 01 80 00") +  // FFT 512, frame 480, hop 128
                                 hex("00 00 00 00") + hex("05 00 00 00") + "input";
    const ModelFile model = smallModel(4106);
    EXPECT_EQ(expected, model.bytes());
    // headerBytes() ends before the last 13 bytes: four zero bytes, the four-byte length 5 and
    // "input" (4 + 4 + 5 = 13).
    EXPECT_EQ(expected.substr(0, expected.size() - 13), model.headerBytes());
}

TEST(ModelFileWriter, WriteToStoresTheSameBytes) {
    ModelFile model = smallModel(4106);
    // The length-taking constructor keeps the embedded NUL, which a C-string constructor would
    // stop at. Together with the CR, LF and the empty name, it checks that writing to disk alters
    // no byte.
    model.outputNames = {std::string("a\0b\r\n", 5), ""};
    TempFile file("model.bin");
    model.writeTo(file.path());
    std::ifstream in(file.path(), std::ios::binary);
    EXPECT_EQ(model.bytes(), std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(ModelFileWriter, PackingFieldsFollowTheirCode) {
    struct Case {
        PackingSpec packing;
        std::string expected;
    };
    // Each code writes only its own fields after the code byte, so code 3 writes its code byte
    // alone even though split and count are set. Multi-byte fields come out little-endian: count
    // 0x0102 follows code 1 as 02 01, and skipped -1 becomes ff ff.
    const Case cases[] = {
        {{.code = 1, .count = 0x0102}, hex("01 02 01")},
        {{.code = 2, .split = 8, .count = 120}, hex("02 08 00 78 00")},
        {{.code = 4, .count = 256}, hex("04 00 01")},
        {{.code = 5, .split = 8, .count = 120, .frames = 3, .skipped = -1}, hex("05 08 00 78 00 03 00 ff ff")},
        {{.code = 6, .split = 16, .count = 240, .band = 8}, hex("06 10 00 f0 00 08")},
        {{.code = 3, .split = 1, .count = 2}, hex("03")},
    };
    for (const Case& c : cases) {
        ByteWriter out;
        writePacking(out, c.packing);
        // The cases carry no names, so the code in the message tells which one failed.
        EXPECT_EQ(c.expected, out.data()) << "code " << c.packing.code;
    }
}

TEST(ModelFileWriter, TensorRecordLayoutFollowsVersion) {
    ByteWriter half;
    // From version 4105 a storage byte leads the record, ahead of the rank. The float16 values
    // follow the int32 dimensions at two bytes each.
    writeTensor(half, {.shape = {1, 2}, .values = {1.0f, -2.0f}, .storage = Storage::Float16}, 4106);
    EXPECT_EQ(hex("00 02 01 00 00 00 02 00 00 00 00 3c 00 c0"), half.data());

    ByteWriter old;
    // Version 4104 has no storage byte: the rank leads and the single value takes four bytes.
    writeTensor(old, {.shape = {1}, .values = {1.0f}}, 4104);
    EXPECT_EQ(hex("01 01 00 00 00 00 00 80 3f"), old.data());

    ByteWriter noData;
    // A zero dimension, a rank-0 shape and a shape given without values each end right after the
    // dimensions. An explicit storageByte is written as given.
    writeTensor(noData, {.shape = {3, 0}}, 4105);
    writeTensor(noData, {.shape = {}}, 4105);
    writeTensor(noData, {.shape = {2}, .storageByte = 7}, 4105);
    EXPECT_EQ(hex("01 02 03 00 00 00 00 00 00 00") + hex("01 00") + hex("07 01 02 00 00 00"), noData.data());

    ByteWriter misuse;
    // A rank-0 shape takes no values, so supplying one throws instead of being written.
    EXPECT_THROW(writeTensor(misuse, {.shape = {}, .values = {1.0f}}, 4106), std::invalid_argument);
}

TEST(ModelFileWriter, LayerRecordWritesSingleAndMultiInputForms) {
    ByteWriter out;
    writeLayer(out, {.name = "a", .typeCode = 4, .inputs = {"input"}});
    writeLayer(out, {.name = "b", .typeCode = 9, .inputs = {"a", "input"}, .multiInput = true, .multiInputCount = 5,
                     .body = hex("aa")});
    // The count written is multiInputCount (5) as given, not the two names the record lists. The
    // body bytes follow the names unchanged.
    const std::string expected = hex("01 00 00 00") + "a" + hex("04 00") + hex("05 00 00 00") + "input" +
                                 hex("01 00 00 00") + "b" + hex("09 00") + hex("05 00") + hex("01 00 00 00") + "a" +
                                 hex("05 00 00 00") + "input" + hex("aa");
    EXPECT_EQ(expected, out.data());
}

TEST(ModelFileWriter, FloatToHalfRoundsToNearestEven) {
    struct Case {
        float value;
        uint16_t word;
    };
    // 2^-25 is halfway between 0 and the smallest subnormal 2^-24, and goes to the even word 0.
    // 1023.5 * 2^-24 is halfway between 0x03FF and 0x0400, and goes to the even 0x0400. 65536 =
    // 2^16 takes exponent 16 + 15 = 31 with a zero fraction.
    const Case cases[] = {
        {1.0f, 0x3C00},
        {65504.0f, 0x7BFF},
        {std::ldexp(1.0f, -24), 0x0001},
        {-0.0f, 0x8000},
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},      // tie between 0x3C00 and 0x3C01 goes to the even one
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},  // tie between 0x3C01 and 0x3C02
        {std::ldexp(1.0f, -25), 0x0000},             // tie with the smallest subnormal
        {std::ldexp(1023.5f, -24), 0x0400},          // rounds out of the subnormals into the smallest normal
        {65536.0f, 0x7C00},                          // exponent 31 is an ordinary exponent in model files
        {-131008.0f, 0xFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(c.word, floatToHalf(c.value)) << c.value;
    // At exponent 16 the step is 2^16 * 2^-10 = 64, so 131040 = 131008 + 32 is a tie. 131008 has
    // the odd fraction 0x3FF, so the tie rounds up to 2^17, which would need exponent 32.
    EXPECT_THROW(floatToHalf(131040.0f), std::out_of_range);  // ties up to 2^17, which no word holds
    EXPECT_THROW(floatToHalf(NAN), std::out_of_range);
}

}  // namespace
}  // namespace tarvo::test
