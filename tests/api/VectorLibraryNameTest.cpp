/*
 * Checks how tarvoGetVectorArithmeticWrapperName copies the name into a caller's buffer: a size
 * shorter than the name gets just that many bytes with no terminator, a larger size gets the name
 * followed by zeros up to the size, and a size of zero or below writes nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TarvoEngine.h"

TEST(VectorLibraryName, ShortBufferGetsPrefixWithoutTerminator) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    tarvoGetVectorArithmeticWrapperName(buffer, 4);
    EXPECT_EQ(0, std::memcmp(buffer, "Inte", 4));
    EXPECT_EQ('x', buffer[4]);
}

TEST(VectorLibraryName, LongBufferIsZeroFilledAfterName) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    tarvoGetVectorArithmeticWrapperName(buffer, 16);
    EXPECT_STREQ("Intel IPP", buffer);
    for (int i = 9; i < 16; ++i) EXPECT_EQ('\0', buffer[i]);
}

TEST(VectorLibraryName, NonPositiveSizeWritesNothing) {
    char buffer[4] = {'a', 'b', 'c', 'd'};
    tarvoGetVectorArithmeticWrapperName(buffer, 0);
    tarvoGetVectorArithmeticWrapperName(buffer, -3);
    EXPECT_EQ(0, std::memcmp(buffer, "abcd", 4));
}
