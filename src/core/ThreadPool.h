#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/RecyclingAllocator.h"
#include "platform/Spinning.h"

namespace tarvo {

// A fixed set of workers taking tasks from one locked list. Each task's result, or the exception it
// raised, comes back through the future that enqueue returns. Destroying the pool waits for running tasks
// and drops the ones no worker took: their futures report a broken promise.
//
// A task may name the worker that runs it. A caller that gives the same work to the same worker frame after
// frame keeps that work's data in one core's caches instead of moving it between cores.
//
// A worker sleeps as soon as it runs out of tasks, unless the task it just ran said that another follows right
// away. Then, where spinning is allowed, it watches before it sleeps, at most as long as that task ran. Only
// the caller knows whether its next task comes at once, as within a burst of tasks and between bursts that
// come back to back, or after a gap it could not spin through cheaply, as between bursts paced by a clock
// outside.
class ThreadPool {
public:
    explicit ThreadPool(int32_t numThreads);
    virtual ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Any worker runs the task.
    template <typename Callable>
    std::future<std::invoke_result_t<Callable&>> enqueue(Callable callable);

    // Worker `worker` (0 for the first started) runs the task; an index outside the workers means any.
    // moreFollow: the caller is about to give this worker another task, as soon as this one's result is in.
    template <typename Callable>
    std::future<std::invoke_result_t<Callable&>> enqueueOn(int32_t worker, Callable callable, bool moreFollow = false);

    // Workers started; changes only in construction and destruction.
    int32_t getNumThreads() const { return static_cast<int32_t>(workers.size()); }

    // Whether workers may watch for a following task before they sleep, and a caller may spin for results:
    // only when the workers and one caller each have a core, or a spinning thread would take the core a
    // working one needs.
    bool spinsWhenIdle() const { return spinning.load(std::memory_order_relaxed); }
    // Turns spinning off, or back on where the cores allow it; lets a measurement weigh what spinning costs.
    void allowSpinning(bool allowed) { spinning.store(allowed && coresToSpare, std::memory_order_relaxed); }

private:
    static constexpr int32_t kAnyWorker = -1;
    static constexpr std::chrono::microseconds kWorkerSpin{2000};  // the longest watch
    static constexpr int kLockSpinRounds = 2000;

    // A queued callable and the promise its caller's future waits on.
    struct Job {
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template <typename Callable, typename Result>
    struct TypedJob;

    struct Task {
        int32_t worker = kAnyWorker;  // kAnyWorker or the index of the one worker that may take it
        bool moreFollow = false;      // the worker watches for its next task after this one
        std::shared_ptr<Job> job;
    };

    // What one worker sleeps on and watches, on a cache line of its own.
    struct alignas(64) WorkerSlot {
        std::condition_variable wakeUp;
        std::atomic<uint64_t> offered{0};  // tasks this worker may take, counted as they are queued
    };

    void stop();
    void workerLoop(int32_t index);
    void watchForWork(const WorkerSlot& slot, uint64_t seen, std::chrono::steady_clock::duration length) const;
    std::list<Task>::iterator firstTaskFor(int32_t index);
    // Under the lock: tells the worker the task is for, or every worker.
    void offer(int32_t worker);
    // Holding the lock is a matter of a few list operations: spin a little before sleeping on it.
    void acquire(std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> workers;
    std::list<Task> tasks;
    std::list<Task> spareTasks;  // nodes of taken tasks, queued again so a warmed-up pool allocates none
    std::mutex mutex;
    std::deque<WorkerSlot> slots;  // one per worker, so a task for one worker wakes only that worker
    std::atomic<bool> stopRequested{false};
    const bool coresToSpare;
    std::atomic<bool> spinning;
};

template <typename Callable>
std::future<std::invoke_result_t<Callable&>> ThreadPool::enqueue(Callable callable) {
    return enqueueOn(kAnyWorker, std::move(callable));
}

// The job and the state it shares with the future come from the recycled blocks, so a task costs no call
// to the system allocator once a stream is warmed up. A job dropped without running breaks its promise.
template <typename Callable, typename Result>
struct ThreadPool::TypedJob final : Job {
    explicit TypedJob(Callable&& c) : callable(std::move(c)), promise(std::allocator_arg, platform::RecyclingAllocator<char>()) {}

    void run() override {
        try {
            if constexpr (std::is_void_v<Result>) {
                callable();
                promise.set_value();
            } else {
                promise.set_value(callable());
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }

    Callable callable;
    std::promise<Result> promise;
};

template <typename Callable>
std::future<std::invoke_result_t<Callable&>> ThreadPool::enqueueOn(int32_t worker, Callable callable,
                                                                   bool moreFollow) {
    using Result = std::invoke_result_t<Callable&>;
    using Typed = TypedJob<Callable, Result>;
    std::shared_ptr<Typed> job = std::allocate_shared<Typed>(platform::RecyclingAllocator<Typed>(), std::move(callable));
    std::future<Result> future = job->promise.get_future();
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    acquire(lock);
    if (worker < 0 || worker >= static_cast<int32_t>(slots.size())) worker = kAnyWorker;
    if (spareTasks.empty()) spareTasks.emplace_back();
    tasks.splice(tasks.end(), spareTasks, spareTasks.begin());
    tasks.back().worker = worker;
    tasks.back().moreFollow = moreFollow;
    tasks.back().job = std::move(job);
    offer(worker);
    return future;
}

// Waits until a task's result is there: first by watching it until `until`, then by sleeping. Waking a
// sleeping thread can take a good share of a frame on a virtual machine, and a caller on an audio thread
// has nothing else to do meanwhile.
template <typename Result>
void waitSpinningFirst(const std::future<Result>& result, std::chrono::steady_clock::time_point until) {
    const auto ready = [&result] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (!platform::spinUntil(ready, until)) result.wait();
}

}  // namespace tarvo
