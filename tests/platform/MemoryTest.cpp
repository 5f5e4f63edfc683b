#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "OtherBlocksCached.h"
#include "platform/BlockSizeClasses.h"
#include "platform/Memory.h"

namespace tarvo::platform {
namespace {

// Every byte count up to the largest class lands in the smallest class that holds it, and that class wastes
// at most a fifth of its size (for more than 4 units; the first four are exact).
TEST(BlockSizeClasses, EachSizeTakesTheSmallestClassThatHoldsIt) {
    const int64_t largest = sizeClassBytes(kNumSizeClasses - 1);
    EXPECT_EQ(int64_t{4} << 20, largest);
    int32_t previous = 0;
    for (int64_t units = 1; units * kSizeClassUnit <= largest; ++units) {
        for (int64_t bytes : {units * kSizeClassUnit - kSizeClassUnit + 1, units * kSizeClassUnit}) {
            const int32_t c = sizeClassOf(bytes);
            ASSERT_GE(c, 0) << bytes;
            ASSERT_GE(sizeClassBytes(c), bytes) << bytes;
            if (c > 0) {
                ASSERT_LT(sizeClassBytes(c - 1), bytes) << bytes;
            }
            ASSERT_LE(sizeClassBytes(c) * 4, (units + 1) * kSizeClassUnit * 5) << bytes;
            ASSERT_GE(c, previous) << bytes;
            previous = c;
        }
    }
    EXPECT_EQ(kNumSizeClasses - 1, previous);
}

TEST(BlockSizeClasses, SizesOutsideTheClassesHaveNone) {
    for (int64_t bytes : {int64_t{0}, int64_t{-1}, sizeClassBytes(kNumSizeClasses - 1) + 1, int64_t{1} << 31})
        EXPECT_EQ(-1, sizeClassOf(bytes)) << bytes;
}

TEST(BlockSizeClasses, ClassSizesFollowFourStepsPerOctave) {
    const std::vector<int64_t> units = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32};
    for (size_t c = 0; c < units.size(); ++c) EXPECT_EQ(units[c], sizeClassUnits(static_cast<int32_t>(c))) << c;
}

// Blocks of every kind of size are aligned and wholly writable; the sanitizer builds check the bounds.
TEST(AlignedAllocator, BlocksAreAlignedAndWritable) {
    for (int32_t size : {1, 63, 64, 65, 1000, 4 << 20, (4 << 20) + 1, 9 << 20}) {
        void* block = alignedMalloc(size);
        ASSERT_NE(nullptr, block) << size;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % kMemoryAlignment) << size;
        std::memset(block, 0x5a, static_cast<size_t>(size));
        alignedFree(block);
    }
    EXPECT_EQ(nullptr, alignedMalloc(0));
    EXPECT_EQ(nullptr, alignedMalloc(-5));
    alignedFree(nullptr);
}

// Blocks live at the same time never overlap, whichever list they came from.
TEST(AlignedAllocator, LiveBlocksAreDistinct) {
    std::vector<unsigned char*> blocks;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) {
            auto* block = static_cast<unsigned char*>(alignedMalloc(100 + i % 3));
            std::memset(block, i, 100);
            blocks.push_back(block);
        }
        for (int i = 0; i < 100; ++i) ASSERT_EQ(i, blocks[static_cast<size_t>(i)][99]) << i;
        for (unsigned char* block : blocks) alignedFree(block);
        blocks.clear();
    }
}

// Live bytes follow the sizes asked for, whatever class or list a block comes from, and go back to where they
// were once every block is freed, on this thread or another; freed blocks resting in the caches count for
// nothing. The unit test program runs one test at a time, so no other thread allocates meanwhile.
TEST(AlignedAllocator, LiveBytesAreTheRequestedSizesOfTheBlocksNotFreed) {
    const std::vector<int32_t> sizes = {1, 63, 64, 65, 1000, 5000, 1 << 20, 4 << 20, (4 << 20) + 1, 9 << 20};
    const int64_t before = liveBlockBytes();
    for (int round = 0; round < 2; ++round) {  // the second round takes the blocks the first left cached
        std::vector<void*> blocks;
        int64_t requested = 0;
        for (int32_t size : sizes) {
            blocks.push_back(alignedMalloc(size));
            requested += size;
            ASSERT_EQ(before + requested, liveBlockBytes()) << "round " << round << ", size " << size;
        }
        EXPECT_EQ(before, liveBlockBytes() - requested);
        alignedFree(blocks.front());
        EXPECT_EQ(before + requested - sizes.front(), liveBlockBytes());
        std::thread([&blocks] {
            for (size_t i = 1; i < blocks.size(); ++i) alignedFree(blocks[i]);
        }).join();
        EXPECT_EQ(before, liveBlockBytes()) << "round " << round;
    }
    EXPECT_EQ(nullptr, alignedMalloc(0));
    alignedFree(nullptr);
    EXPECT_EQ(before, liveBlockBytes());
}

// Blocks made on several threads at once, some freed on the thread that made them, some on another.
TEST(AlignedAllocator, LiveBytesAddUpOverThreads) {
    constexpr int kThreads = 6, kBlocks = 200;
    const int64_t before = liveBlockBytes();
    std::vector<std::vector<void*>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &kept] {
            if (t % 2 == 1) shareBlocksOnThisThread();
            for (int i = 0; i < kBlocks; ++i) {
                void* block = alignedMalloc(100 * (i % 7 + 1));
                if (i % 2 == 0) alignedFree(block);
                else kept[static_cast<size_t>(t)].push_back(block);
            }
        });
    for (std::thread& thread : threads) thread.join();
    int64_t keptBytes = 0;
    for (int i = 1; i < kBlocks; i += 2) keptBytes += 100 * (i % 7 + 1);
    EXPECT_EQ(before + kThreads * keptBytes, liveBlockBytes());
    for (auto& blocks : kept)
        for (void* block : blocks) alignedFree(block);
    EXPECT_EQ(before, liveBlockBytes());
}

TEST(AlignedAllocator, FreedBlocksComeBackWithoutTheSystem) {
    if (!recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    for (int32_t size : {1, 200, 5000, 1 << 20}) {
        alignedFree(alignedMalloc(size));
        const int64_t before = systemAllocationCount();
        for (int i = 0; i < 100; ++i) alignedFree(alignedMalloc(size));
        EXPECT_EQ(before, systemAllocationCount()) << size;
    }
    // Past the largest class a block is made to measure every time.
    const int64_t before = systemAllocationCount();
    for (int i = 0; i < 3; ++i) alignedFree(alignedMalloc((4 << 20) + 1));
    EXPECT_EQ(before + 3, systemAllocationCount());
}

// A class in use keeps recycling however full this thread's cache is of blocks of other classes and the
// depot of anything: those are what make room. The 4 MiB blocks left behind fill 16 MiB here and the depot.
TEST(AlignedAllocator, TheClassInUseRecyclesWhenTheCachesAreFullOfOthers) {
    if (!recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    test::leaveOtherBlocksCached();
    for (int32_t size : {1 << 20, 100, 3 << 20}) {
        alignedFree(alignedMalloc(size));
        const int64_t before = systemAllocationCount();
        for (int i = 0; i < 100; ++i) alignedFree(alignedMalloc(size));
        EXPECT_EQ(before, systemAllocationCount()) << size;
    }
    // A thread that shares the depot (a pool worker) finds it full of 4 MiB blocks too.
    std::thread([] {
        shareBlocksOnThisThread();
        for (int32_t size : {1 << 20, 100}) {
            alignedFree(alignedMalloc(size));
            const int64_t before = systemAllocationCount();
            for (int i = 0; i < 100; ++i) alignedFree(alignedMalloc(size));
            EXPECT_EQ(before, systemAllocationCount()) << size;
        }
    }).join();
}

// The caches are bounded: after 200 MiB of 4 MiB blocks are freed at once, most of them went back to the
// system and must be made again. The blocks are never touched, so little of it becomes resident.
TEST(AlignedAllocator, CachesKeepABoundedAmount) {
    if (!recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    constexpr int kBlocks = 50;
    std::vector<void*> blocks(kBlocks);
    for (void*& block : blocks) block = alignedMalloc(4 << 20);
    for (void* block : blocks) alignedFree(block);
    const int64_t before = systemAllocationCount();
    for (void*& block : blocks) block = alignedMalloc(4 << 20);
    const int64_t remade = systemAllocationCount() - before;
    for (void* block : blocks) alignedFree(block);
    // At most 16 MiB in this thread's cache and 64 MiB in the shared depot: 20 blocks of 4 MiB.
    EXPECT_GE(remade, kBlocks - 20);
}

}  // namespace
}  // namespace tarvo::platform
