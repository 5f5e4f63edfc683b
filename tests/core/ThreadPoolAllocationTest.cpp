// A caller that hands every worker a task per round queues a whole round before any is taken when the
// workers are slow to wake. Warmed up by rounds whose tasks were taken one by one, the pool must still have
// the list nodes for that, or a loaded machine makes the audio thread allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "OperatorNewCounter.h"
#include "core/ThreadPool.h"
#include "platform/Memory.h"

namespace tarvo::test {
namespace {

constexpr int32_t kWorkers = 3;

TEST(ThreadPoolAllocation, ARoundQueuedBehindBusyWorkersTakesNoNewNode) {
    if (!platform::recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    ThreadPool pool(kWorkers);
    for (int round = 0; round < 8; ++round)
        for (int32_t w = 0; w < kWorkers; ++w) pool.enqueueOn(w, [] {}).get();

    // Each worker is held busy, one after the other, so no more than one task waits at a time so far.
    std::atomic<bool> release{false};
    std::atomic<int> busy{0};
    std::vector<std::future<void>> holding;
    for (int32_t w = 0; w < kWorkers; ++w) {
        holding.push_back(pool.enqueueOn(w, [&] {
            busy.fetch_add(1);
            while (!release.load()) std::this_thread::yield();
        }));
        while (busy.load() < w + 1) std::this_thread::yield();
    }

    std::vector<std::future<void>> round;
    round.reserve(kWorkers);
    const int64_t before = operatorNewCount();
    for (int32_t w = 0; w < kWorkers; ++w) round.push_back(pool.enqueueOn(w, [] {}));
    const int64_t after = operatorNewCount();
    release = true;
    for (auto& result : holding) result.get();
    for (auto& result : round) result.get();
    EXPECT_EQ(0, after - before) << "a round of tasks queued at once took new list nodes";
}

}  // namespace
}  // namespace tarvo::test
