#include "core/ThreadPool.h"

#include <algorithm>

#include "platform/FloatingPointMode.h"
#include "platform/Memory.h"

namespace tarvo {

ThreadPool::ThreadPool(int32_t numThreads)
    : coresToSpare(numThreads > 0 && platform::usableCores() > numThreads), spinning(coresToSpare) {
    try {
        if (numThreads > 0) workers.reserve(static_cast<size_t>(numThreads));
        // Nodes for a round of tasks, one per worker, queued before any is taken: how many a warmed-up caller
        // needs at once then does not depend on how fast the workers wake up.
        for (int32_t i = 0; i < numThreads; ++i) {
            slots.emplace_back();
            spareTasks.emplace_back();
        }
        for (int32_t i = 0; i < numThreads; ++i) workers.emplace_back([this, i] { workerLoop(i); });
    } catch (...) {
        // Workers already running would otherwise be destroyed joinable, which terminates the process.
        stop();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    stop();
    tasks.clear();
    spareTasks.clear();
}

void ThreadPool::stop() {
    stopRequested.exchange(true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        offer(kAnyWorker);
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (!workers.empty()) {
        std::thread& last = workers.back();
        lock.unlock();
        // A worker busy with a task finishes it before it sees the stop.
        if (last.joinable()) last.join();
        lock.lock();
        workers.pop_back();
    }
}

void ThreadPool::offer(int32_t worker) {
    for (size_t i = 0; i < slots.size(); ++i) {
        if (worker != kAnyWorker && static_cast<size_t>(worker) != i) continue;
        slots[i].offered.fetch_add(1, std::memory_order_release);
        slots[i].wakeUp.notify_one();
    }
}

void ThreadPool::acquire(std::unique_lock<std::mutex>& lock) {
    for (int round = 0; spinsWhenIdle() && round < kLockSpinRounds; ++round) {
        if (lock.try_lock()) return;
        platform::spinPause();
    }
    lock.lock();
}

std::list<ThreadPool::Task>::iterator ThreadPool::firstTaskFor(int32_t index) {
    auto task = tasks.begin();
    while (task != tasks.end() && task->worker != kAnyWorker && task->worker != index) ++task;
    return task;
}

// A worker told that its next task follows at once watches for it before it sleeps: the frames of one
// burst, and bursts that follow one another closely, then find their workers awake.
void ThreadPool::watchForWork(const WorkerSlot& slot, uint64_t seen, std::chrono::steady_clock::duration length) const {
    platform::spinUntil([&] { return slot.offered.load(std::memory_order_acquire) != seen || stopRequested.load(); },
                        std::chrono::steady_clock::now() + length);
}

void ThreadPool::workerLoop(int32_t index) {
    // Tasks run in the library's mode, whatever the thread that built the pool had: model frames must not
    // slow down on denormals, and a host's floating-point traps must not fire in them.
    platform::enterLibraryModeOnThisThread();
    // What a task makes here is freed on the caller's thread and the other way round, so the workers share
    // one set of spare blocks rather than each keeping a cache that only fills or only drains.
    platform::shareBlocksOnThisThread();
    WorkerSlot& slot = slots[static_cast<size_t>(index)];
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        std::list<Task>::iterator next;
        slot.wakeUp.wait(lock, [&] {
            return stopRequested.load() || (next = firstTaskFor(index)) != tasks.end();
        });
        if (stopRequested.load()) return;
        std::shared_ptr<Job> job = std::move(next->job);
        const bool moreFollow = next->moreFollow;
        spareTasks.splice(spareTasks.end(), tasks, next);
        // A task already waiting is taken straight away; otherwise watch for one offered after this point.
        const bool moreWaiting = firstTaskFor(index) != tasks.end();
        const uint64_t seen = slot.offered.load(std::memory_order_relaxed);
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        job->run();
        job.reset();  // captured state goes before the lock is taken again
        // Watching never costs more than the work, and for tasks shorter than a wake-up saves little.
        const auto ran = std::chrono::steady_clock::now() - started;
        if (moreFollow && !moreWaiting && spinsWhenIdle())
            watchForWork(slot, seen, std::min<std::chrono::steady_clock::duration>(ran, kWorkerSpin));
        acquire(lock);
    }
}

}  // namespace tarvo
