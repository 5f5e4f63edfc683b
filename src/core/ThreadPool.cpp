#include "core/ThreadPool.h"

#include "platform/FloatingPointMode.h"
#include "platform/Memory.h"

namespace tarvo {

ThreadPool::ThreadPool(int32_t numThreads) {
    try {
        if (numThreads > 0) workers.reserve(static_cast<size_t>(numThreads));
        for (int32_t i = 0; i < numThreads; ++i) workers.emplace_back([this] { workerLoop(); });
    } catch (...) {
        // Workers already running would otherwise be destroyed joinable, which terminates the process.
        stop();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    stop();
    tasks.clear();
}

void ThreadPool::stop() {
    stopRequested.exchange(true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        condition.notify_all();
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

void ThreadPool::workerLoop() {
    // Tasks run model frames, which must not slow down on denormals; a new thread starts in the default mode.
    platform::enableFlushToZeroOnThisThread();
    // Any worker may run the next frame of any model, so the workers share one set of spare blocks.
    platform::shareBlocksOnThisThread();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        condition.wait(lock, [this] { return stopRequested.load() || !tasks.empty(); });
        if (stopRequested.load()) return;
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // captured state goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace tarvo
