#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CpuPath.h"
#include "platform/FloatingPointMode.h"
#include "platform/HalfFloats.h"

namespace tarvo::platform {
namespace {

// The reader's float16 rule written out independently: sign, then m × 2^-24 for exponent 0 and
// (1 + m/1024) × 2^(e - 15) for every other exponent, 31 included, so no word is an infinity or NaN.
float referenceHalf(uint16_t word) {
    const int exponent = (word >> 10) & 0x1F;
    const int mantissa = word & 0x3FF;
    const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                          : std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, exponent - 15);
    return (word & 0x8000) ? -magnitude : magnitude;
}

std::vector<uint16_t> everyWord() {
    std::vector<uint16_t> words(65536);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i);
    return words;
}

std::vector<uint32_t> referenceBits(const std::vector<uint16_t>& words) {
    std::vector<uint32_t> bits;
    for (uint16_t word : words) bits.push_back(std::bit_cast<uint32_t>(referenceHalf(word)));
    return bits;
}

using Convert = void (*)(const uint16_t*, float*, int32_t);

struct Path {
    std::string name;
    Convert convert;
};

// The portable path, and each vector path this processor can run, called directly.
std::vector<Path> runnablePaths() {
    std::vector<Path> paths = {{"portable", halfsToFloatsPortable}};
    if (cpuSupports(CpuPath::avx2Fma) && cpuHasF16c()) paths.push_back({"avx2+f16c", halfsToFloatsAvx2});
    if (cpuSupports(CpuPath::avx512)) paths.push_back({"avx512", halfsToFloatsAvx512});
    return paths;
}

// Index of the first difference in bits, or -1.
int64_t firstMismatch(const std::vector<uint32_t>& expected, const std::vector<float>& values) {
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != std::bit_cast<uint32_t>(values[i])) return static_cast<int64_t>(i);
    return -1;
}

TEST(HalfFloats, ReferenceRuleGivesFiniteValuesForExponent31AndKeepsSignedZero) {
    EXPECT_EQ(65536.0f, referenceHalf(0x7C00));
    EXPECT_EQ(-131008.0f, referenceHalf(0xFFFF));
    EXPECT_EQ(std::ldexp(1.0f, -24), referenceHalf(0x0001));
    EXPECT_EQ(0x80000000u, std::bit_cast<uint32_t>(referenceHalf(0x8000)));
}

TEST(HalfFloats, EveryPathMatchesTheReferenceBitForBitOnAllWords) {
    const std::vector<uint16_t> words = everyWord();
    const std::vector<uint32_t> expected = referenceBits(words);
    for (const Path& path : runnablePaths()) {
        std::vector<float> values(words.size(), -1.0f);
        path.convert(words.data(), values.data(), static_cast<int32_t>(words.size()));
        const int64_t bad = firstMismatch(expected, values);
        EXPECT_EQ(-1, bad) << path.name << " differs at word 0x" << std::hex << bad;
    }
}

// Half subnormals become normal floats and nothing on the way is a denormal float, so neither the reference
// rule nor any path may change with the library's flush-to-zero and denormals-are-zero mode.
TEST(HalfFloats, FlushToZeroModeChangesNoBit) {
    const std::vector<uint16_t> words = everyWord();
    const std::vector<uint32_t> expected = referenceBits(words);
    LibraryModeScope mode;
    ASSERT_TRUE(flushToZeroEnabledOnThisThread());
    EXPECT_EQ(expected, referenceBits(words));
    for (const Path& path : runnablePaths()) {
        std::vector<float> values(words.size(), -1.0f);
        path.convert(words.data(), values.data(), static_cast<int32_t>(words.size()));
        EXPECT_EQ(-1, firstMismatch(expected, values)) << path.name;
    }
}

// Every length up to a few vectors from every word offset in a cache line, with words whose exponent is 0
// or 31 in every lane position: the tails must convert the same way, touch nothing past n, and read nothing
// past the source, which ends where its allocation ends.
TEST(HalfFloats, OddLengthsAndMisalignedStartsConvertOnlyTheirWords) {
    std::vector<uint16_t> words(128);
    const uint16_t specials[] = {0x7C00, 0xFFFF, 0x0001, 0x8000, 0x83FF, 0x3C00, 0x7E01, 0x0000, 0xC001};
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = i % 3 == 0 ? specials[i / 3 % std::size(specials)] : static_cast<uint16_t>(i * 40503u);
    constexpr uint32_t kUntouched = 0x7FC01234;  // a NaN no conversion produces
    for (const Path& path : runnablePaths()) {
        for (int32_t start = 0; start < 32; ++start) {
            for (int32_t n = 0; n <= 70; ++n) {
                const int32_t lead = start % 16;
                const std::vector<uint16_t> src(words.begin() + start - lead, words.begin() + start + n);
                std::vector<float> values(static_cast<size_t>(n) + 40, std::bit_cast<float>(kUntouched));
                path.convert(src.data() + lead, values.data() + 1 + lead, n);
                for (int32_t i = 0; i < static_cast<int32_t>(values.size()); ++i) {
                    const int32_t k = i - 1 - lead;
                    const uint32_t want =
                        k >= 0 && k < n ? std::bit_cast<uint32_t>(referenceHalf(words[start + k])) : kUntouched;
                    ASSERT_EQ(want, std::bit_cast<uint32_t>(values[i]))
                        << path.name << " start " << start << " n " << n << " at " << i;
                }
            }
        }
    }
}

TEST(HalfFloats, DispatchGivesTheSameBitsOnEverySupportedPath) {
    const std::vector<uint16_t> words = everyWord();
    const std::vector<uint32_t> expected = referenceBits(words);
    for (CpuPath cpuPath : supportedCpuPaths()) {
        ScopedCpuPath scope(cpuPath);
        std::vector<float> values(words.size(), -1.0f);
        halfsToFloats(words.data(), values.data(), static_cast<int32_t>(words.size()));
        EXPECT_EQ(-1, firstMismatch(expected, values)) << cpuPathName(cpuPath);
    }
}

}  // namespace
}  // namespace tarvo::platform
