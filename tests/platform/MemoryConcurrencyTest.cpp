// Blocks made on one thread and freed on another, as pool workers hand model outputs to the calling thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Memory.h"

namespace tarvo::platform {
namespace {

// A producer fills blocks and queues them; the consumer checks and frees them. After the first rounds the
// blocks the consumer frees reach the producer again through the shared lists.
TEST(AlignedAllocatorConcurrency, BlocksFreedOnAnotherThreadAreReusedByTheMaker) {
    constexpr int kRounds = 300, kWarmUp = 100, kPerRound = 6;
    constexpr int32_t kSize = 3000;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<unsigned char*> queue;
    int64_t systemAfterWarmUp = 0;
    int64_t systemAtEnd = 0;

    std::thread producer([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (round == kWarmUp) systemAfterWarmUp = systemAllocationCount();
            for (int i = 0; i < kPerRound; ++i) {
                auto* block = static_cast<unsigned char*>(alignedMalloc(kSize));
                std::memset(block, (round + i) & 0xff, kSize);
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(block);
            }
            ready.notify_one();
            // Waits for the consumer, as a caller waits for every model before the next frame.
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return queue.empty(); });
        }
        systemAtEnd = systemAllocationCount();
    });
    int consumed = 0;
    bool intact = true;
    while (consumed < kRounds * kPerRound) {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return static_cast<int>(queue.size()) == kPerRound; });
        for (int i = 0; i < kPerRound; ++i) {
            unsigned char* block = queue.front();
            queue.pop_front();
            const int round = consumed / kPerRound;
            intact = intact && block[0] == ((round + i) & 0xff) && block[kSize - 1] == ((round + i) & 0xff);
            alignedFree(block);
            ++consumed;
        }
        lock.unlock();
        ready.notify_one();
    }
    producer.join();
    EXPECT_TRUE(intact);
    if (recyclesBlocks()) {
        EXPECT_EQ(systemAfterWarmUp, systemAtEnd);
    }
}

// A thread that ends leaves its cached blocks to the others instead of losing or leaking them.
TEST(AlignedAllocatorConcurrency, AThreadThatEndsLeavesItsBlocksToOthers) {
    constexpr int32_t kSize = 70000;
    std::thread([] {
        std::vector<void*> blocks(8);
        for (void*& block : blocks) block = alignedMalloc(kSize);
        for (void* block : blocks) alignedFree(block);
    }).join();
    std::vector<void*> blocks(8);
    const int64_t before = systemAllocationCount();
    for (void*& block : blocks) block = alignedMalloc(kSize);
    const int64_t made = systemAllocationCount() - before;
    for (void* block : blocks) alignedFree(block);
    if (recyclesBlocks()) {
        EXPECT_EQ(0, made);
    }
}

// A reserve is there for every thread at once: another thread takes that many blocks without the system.
TEST(AlignedAllocatorConcurrency, AReserveServesAnyThread) {
    if (!recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    constexpr int32_t kSize = 150;
    constexpr int kBlocks = 40;  // more than a thread's own cache keeps of one size
    reserveSharedBlocks(kSize, kBlocks);
    int64_t made = -1;
    std::thread([&] {
        std::vector<void*> blocks(kBlocks);
        const int64_t before = systemAllocationCount();
        for (void*& block : blocks) block = alignedMalloc(kSize);
        made = systemAllocationCount() - before;
        for (void* block : blocks) alignedFree(block);
    }).join();
    EXPECT_EQ(0, made);
}

// Many threads allocating and freeing across each other keep every live block private.
TEST(AlignedAllocatorConcurrency, ThreadsSwappingBlocksNeverShareOne) {
    constexpr int kThreads = 4, kSteps = 2000;
    std::mutex mutex;
    std::vector<unsigned char*> pool;
    std::vector<std::thread> threads;
    std::vector<int> faults(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int step = 0; step < kSteps; ++step) {
                auto* mine = static_cast<unsigned char*>(alignedMalloc(128 + step % 5 * 64));
                std::memset(mine, t, 128);
                unsigned char* theirs = nullptr;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    pool.push_back(mine);
                    if (pool.size() > 8) {
                        theirs = pool.front();
                        pool.erase(pool.begin());
                    }
                }
                if (theirs != nullptr) {
                    const unsigned char owner = theirs[0];
                    for (int i = 1; i < 128; ++i) faults[t] += theirs[i] != owner;
                    alignedFree(theirs);
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (unsigned char* block : pool) alignedFree(block);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, faults[t]) << t;
}

// Threads that take turns on the same work share their spare blocks: what one frees while it lives is there
// for the next, where a cache of its own would keep it.
TEST(AlignedAllocatorConcurrency, ThreadsThatShareBlocksTakeWhatTheOthersFreed) {
    if (!recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    constexpr int32_t kSize = 9000;
    constexpr int kBlocks = 12;  // fewer than a thread's cache would keep of one size
    const auto allocateAndFree = [] {
        std::vector<void*> blocks(kBlocks);
        for (void*& block : blocks) block = alignedMalloc(kSize);
        for (void* block : blocks) alignedFree(block);
    };
    const auto systemAllocationsOfASecondThread = [&](bool share) {
        std::mutex mutex;
        std::condition_variable changed;
        bool freed = false, done = false;
        int64_t made = -1;
        std::thread first([&] {
            if (share) shareBlocksOnThisThread();
            allocateAndFree();
            std::unique_lock<std::mutex> lock(mutex);
            freed = true;
            changed.notify_all();
            changed.wait(lock, [&] { return done; });  // alive, holding its cache, while the second runs
        });
        std::thread second([&] {
            if (share) shareBlocksOnThisThread();
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return freed; });
            const int64_t before = systemAllocationCount();
            std::vector<void*> blocks(kBlocks);
            for (void*& block : blocks) block = alignedMalloc(kSize);
            made = systemAllocationCount() - before;
            for (void* block : blocks) alignedFree(block);
            done = true;
            changed.notify_all();
        });
        first.join();
        second.join();
        return made;
    };
    EXPECT_EQ(0, systemAllocationsOfASecondThread(true));
    // The contrast that makes the first figure mean something: own caches keep the blocks from each other.
    EXPECT_GT(systemAllocationsOfASecondThread(false), 0);
}

}  // namespace
}  // namespace tarvo::platform
