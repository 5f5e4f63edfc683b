#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <exception>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "StartGate.h"
#include "core/Signal.h"
#include "core/ThreadPool.h"

namespace tarvo {
namespace {

TEST(ThreadPool, TwoWorkersRunTwoTasksAtOnceAndResultsArriveInAnyOrder) {
    ThreadPool pool(2);
    test::StartGate bothRunning(2);
    std::promise<void> secondCollected;
    std::shared_future<void> release = secondCollected.get_future().share();

    // Each task waits for the other to start, so a pool that ran them one after the other would hang.
    auto first = pool.enqueue([&bothRunning, release] {
        bothRunning.arriveAndWait();
        release.wait();
        return std::string("first");
    });
    auto second = pool.enqueue([&bothRunning] {
        bothRunning.arriveAndWait();
        return std::string("second");
    });

    EXPECT_EQ("second", second.get());
    secondCollected.set_value();
    EXPECT_EQ("first", first.get());
}

TEST(ThreadPool, ExceptionOfATaskReachesTheCallerAndTheWorkerGoesOn) {
    ThreadPool pool(1);
    auto failing = pool.enqueue([]() -> int { throw std::domain_error("frame rejected"); });
    std::exception_ptr error;
    try {
        failing.get();
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error) << "no exception";

    // The only worker takes this task after releasing the failed one, so the exception is looked at once
    // the worker holds no share of it (the run-time library counts those shares out of the race detector's
    // sight).
    EXPECT_EQ(7, pool.enqueue([] { return 7; }).get());
    try {
        std::rethrow_exception(error);
    } catch (const std::domain_error& e) {
        EXPECT_STREQ("frame rejected", e.what());
    } catch (...) {
        ADD_FAILURE() << "another exception type came back";
    }
}

TEST(ThreadPool, SpectraComeBackThroughTheFuture) {
    ThreadPool pool(2);
    ComplexSignal32 input(1, 3);
    std::complex<float>* bins = input.getChannelPointer(0);
    for (int i = 0; i < 3; ++i) bins[i] = {static_cast<float>(i), -1.0f};

    // The task reads a spectrum shared with the caller, as the per-model inference does.
    auto future = pool.enqueue([input] { return std::vector<ComplexSignal32>{input * std::complex<float>(0.0f, 2.0f)}; });
    std::vector<ComplexSignal32> out = future.get();
    ASSERT_EQ(1u, out.size());
    ASSERT_EQ(3, out[0].numSamples);
    for (int i = 0; i < 3; ++i) {
        // (i - 1j) * 2j = 2 + 2i j
        EXPECT_EQ(std::complex<float>(2.0f, 2.0f * static_cast<float>(i)), out[0].channel(0)[i]);
    }
}

TEST(ThreadPool, ManyTasksFromSeveralThreadsAllRunOnce) {
    constexpr int kProducers = 4;
    constexpr int kTasksEach = 250;
    ThreadPool pool(3);
    std::vector<std::atomic<int>> runs(kProducers * kTasksEach);
    std::vector<std::vector<std::future<int>>> futures(kProducers);
    test::StartGate start(kProducers);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            start.arriveAndWait();
            for (int i = 0; i < kTasksEach; ++i) {
                const int id = p * kTasksEach + i;
                futures[p].push_back(pool.enqueue([&runs, id] {
                    runs[id].fetch_add(1);
                    return id * 3;
                }));
            }
        });
    }
    for (std::thread& t : producers) t.join();
    for (int p = 0; p < kProducers; ++p) {
        for (int i = 0; i < kTasksEach; ++i) EXPECT_EQ((p * kTasksEach + i) * 3, futures[p][i].get());
    }
    for (const std::atomic<int>& r : runs) EXPECT_EQ(1, r.load());
}

TEST(ThreadPool, DestroyingWaitsForTheRunningTask) {
    auto pool = std::make_unique<ThreadPool>(2);
    std::promise<void> started;
    std::promise<void> gate;
    bool finished = false;
    auto running = pool->enqueue([&started, &finished, release = gate.get_future()] {
        started.set_value();
        release.wait();
        finished = true;
        return 5;
    });
    started.get_future().wait();

    bool finishedWhenDestroyed = false;
    std::thread destroyer([&] {
        pool.reset();
        finishedWhenDestroyed = finished;
    });
    gate.set_value();
    destroyer.join();
    EXPECT_TRUE(finishedWhenDestroyed);
    EXPECT_EQ(5, running.get());
}

TEST(ThreadPool, TasksNoWorkerTookAreDroppedWithABrokenPromise) {
    // Without workers every task stays queued, so the drop on destruction does not depend on timing.
    std::atomic<int> ran{0};
    std::vector<std::future<int>> futures;
    {
        ThreadPool pool(0);
        for (int i = 0; i < 3; ++i) futures.push_back(pool.enqueue([&ran] { return ++ran; }));
    }
    EXPECT_EQ(0, ran.load());
    for (std::future<int>& f : futures) {
        try {
            f.get();
            ADD_FAILURE() << "a dropped task delivered a result";
        } catch (const std::future_error& e) {
            EXPECT_EQ(std::future_errc::broken_promise, e.code());
        }
    }
}

TEST(ThreadPool, PoolsDestroyedRightAfterStartOrEnqueueShutDownCleanly) {
    for (int round = 0; round < 50; ++round) {
        std::future<int> f;
        {
            ThreadPool pool(3);
            if (round % 2 == 1) f = pool.enqueue([] { return 1; });
        }
        if (!f.valid()) continue;
        // Either a worker took it before the stop, or it was dropped; nothing else may happen.
        try {
            EXPECT_EQ(1, f.get());
        } catch (const std::future_error& e) {
            EXPECT_EQ(std::future_errc::broken_promise, e.code());
        }
    }
}

TEST(ThreadPool, TasksNamingAWorkerAlwaysRunOnThatWorker) {
    ThreadPool pool(3);
    std::vector<std::set<std::thread::id>> seen(3);
    std::set<std::thread::id> workers;
    for (int round = 0; round < 40; ++round) {
        std::vector<std::future<std::thread::id>> ids;
        for (int k = 0; k < 3; ++k) ids.push_back(pool.enqueueOn(k, [] { return std::this_thread::get_id(); }));
        for (int k = 0; k < 3; ++k) seen[size_t(k)].insert(ids[size_t(k)].get());
    }
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(1u, seen[size_t(k)].size()) << "worker " << k;
        workers.insert(*seen[size_t(k)].begin());
    }
    EXPECT_EQ(3u, workers.size());
    EXPECT_EQ(0u, workers.count(std::this_thread::get_id()));

    // An index outside the workers lets any of them take the task.
    for (int outside : {-1, 3, 1000}) {
        const std::thread::id id = pool.enqueueOn(outside, [] { return std::this_thread::get_id(); }).get();
        EXPECT_EQ(1u, workers.count(id)) << outside;
    }
}

TEST(ThreadPool, ATaskForABusyWorkerWaitsForItWhileOthersRunTheirs) {
    ThreadPool pool(2);
    std::promise<void> gate;
    std::shared_future<void> release = gate.get_future().share();
    auto blocking = pool.enqueueOn(0, [release] {
        release.wait();
        return 1;
    });
    auto queuedBehind = pool.enqueueOn(0, [] { return 2; });
    // The other worker is idle, yet only its own task runs.
    EXPECT_EQ(3, pool.enqueueOn(1, [] { return 3; }).get());
    EXPECT_EQ(std::future_status::timeout, queuedBehind.wait_for(std::chrono::milliseconds(50)));
    gate.set_value();
    EXPECT_EQ(1, blocking.get());
    EXPECT_EQ(2, queuedBehind.get());
}

// A worker told that more follow watches for its next task; whether that task comes during the watch, after
// it when the worker sleeps, or never before the pool goes, it runs once and in order.
TEST(ThreadPool, TasksAnnouncedToFollowRunWhetherTheyComeSoonLateOrNever) {
    for (bool spinning : {true, false}) {
        SCOPED_TRACE(spinning ? "spinning as the cores allow" : "spinning off");
        ThreadPool pool(2);
        pool.allowSpinning(spinning);
        std::vector<int> order;
        for (int round = 0; round < 30; ++round) {
            const bool last = round % 3 == 2;
            // Every third gap outlasts any watch.
            if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            auto done = pool.enqueueOn(round % 2, [&order, round] { order.push_back(round); }, !last);
            done.get();
        }
        std::vector<int> expected(30);
        for (int i = 0; i < 30; ++i) expected[size_t(i)] = i;
        EXPECT_EQ(expected, order);
    }
    // Destroyed while its worker watches for a task that never comes.
    for (int round = 0; round < 20; ++round) {
        ThreadPool pool(1);
        EXPECT_EQ(round, pool.enqueueOn(0, [round] { return round; }, true).get());
    }
}

TEST(ThreadPool, WaitingSpinningFirstSleepsOnceTheSpinIsOver) {
    ThreadPool pool(1);
    std::promise<void> gate;
    auto late = pool.enqueue([release = gate.get_future()] {
        release.wait();
        return 4;
    });
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.set_value();
    });
    waitSpinningFirst(late, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    EXPECT_EQ(std::future_status::ready, late.wait_for(std::chrono::seconds(0)));
    opener.join();
    EXPECT_EQ(4, late.get());
}

}  // namespace
}  // namespace tarvo
