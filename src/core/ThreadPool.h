#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace tarvo {

// A fixed set of workers taking tasks from one locked list. Each task's result, or the exception it
// raised, comes back through the future that enqueue returns. Destroying the pool waits for running tasks
// and drops the ones no worker took: their futures report a broken promise.
class ThreadPool {
public:
    explicit ThreadPool(int32_t numThreads);
    virtual ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    template <typename Callable>
    std::future<std::invoke_result_t<Callable&>> enqueue(Callable callable);

    // Workers started; changes only in construction and destruction.
    int32_t getNumThreads() const { return static_cast<int32_t>(workers.size()); }

private:
    void stop();
    void workerLoop();

    std::vector<std::thread> workers;
    std::list<std::function<void()>> tasks;
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<bool> stopRequested{false};
};

template <typename Callable>
std::future<std::invoke_result_t<Callable&>> ThreadPool::enqueue(Callable callable) {
    using Result = std::invoke_result_t<Callable&>;
    // Shared, because the list holds copyable wrappers and a packaged task only moves.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(callable));
    std::future<Result> future = task->get_future();
    std::lock_guard<std::mutex> lock(mutex);
    tasks.emplace_back([task] { (*task)(); });
    condition.notify_one();
    return future;
}

}  // namespace tarvo
