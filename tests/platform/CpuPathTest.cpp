/*
 * Tests CPU path selection: the supported list starts with the portable path and ends with the
 * best one, which is active by default. ScopedCpuPath switches the active path and restores the
 * previous one when its scope ends, also when nested. Overriding to an unsupported path throws and
 * leaves the active path unchanged.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/CpuPath.h"

namespace tarvo::platform {
namespace {

TEST(CpuPath, PortableIsAlwaysSupportedAndTheBestPathIsAmongTheSupported) {
    const auto paths = supportedCpuPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(CpuPath::portable, paths.front());
    EXPECT_EQ(bestCpuPath(), paths.back());
    EXPECT_TRUE(cpuSupports(bestCpuPath()));
    EXPECT_EQ(bestCpuPath(), activeCpuPath());
}

TEST(CpuPath, ScopedOverrideNestsAndRestores) {
    {
        ScopedCpuPath outer(CpuPath::portable);
        EXPECT_EQ(CpuPath::portable, activeCpuPath());
        {
            ScopedCpuPath inner(bestCpuPath());
            EXPECT_EQ(bestCpuPath(), activeCpuPath());
        }
        EXPECT_EQ(CpuPath::portable, activeCpuPath());
    }
    EXPECT_EQ(bestCpuPath(), activeCpuPath());
}

TEST(CpuPath, OverrideToAnUnsupportedPathThrowsAndChangesNothing) {
    for (CpuPath path : {CpuPath::avx2Fma, CpuPath::avx512}) {
        // Only unsupported paths must throw, so on a machine that supports both, the loop checks
        // nothing.
        if (cpuSupports(path)) continue;
        EXPECT_THROW(ScopedCpuPath{path}, std::invalid_argument);
        EXPECT_EQ(bestCpuPath(), activeCpuPath());
    }
    EXPECT_FALSE(cpuSupports(static_cast<CpuPath>(7)));
}

}  // namespace
}  // namespace tarvo::platform
