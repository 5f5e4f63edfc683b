#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <thread>

#include "core/ThreadPool.h"
#include "platform/FloatingPointMode.h"

// Thread creation goes through this stand-in, which can be told to fail the n-th creation; otherwise it
// hands over to the next definition (the C library's, or a sanitizer's).
namespace {
std::atomic<int> creationsBeforeFailure{-1};
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (creationsBeforeFailure.load() >= 0 && creationsBeforeFailure.fetch_sub(1) == 0) return EAGAIN;
    return next(thread, attr, start, arg);
}

namespace tarvo {
namespace {

class FailingThreadCreation : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { creationsBeforeFailure = -1; }
};

// A pool whose n-th worker cannot start reports the failure and leaves no worker behind: a started worker
// left unjoined would end the process when its thread object is destroyed.
TEST_P(FailingThreadCreation, ConstructorThrowsAndJoinsTheStartedWorkers) {
    creationsBeforeFailure = GetParam();
    try {
        ThreadPool pool(4);
        ADD_FAILURE() << "the pool started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::errc::resource_unavailable_try_again, e.code());
    }
    creationsBeforeFailure = -1;

    ThreadPool pool(2);
    EXPECT_EQ(3, pool.enqueue([] { return 3; }).get());
}

INSTANTIATE_TEST_SUITE_P(ThreadPool, FailingThreadCreation, ::testing::Values(0, 1, 3));

// What a task sees of its worker's floating-point mode.
struct WorkerMode {
    uint32_t word = 0;
    float flushed = -1.0f;    // 1e-30 * 1e-10, below the smallest normal float
    float overflowed = 0.0f;  // 3e38 * 3e38
    int x87Traps = 0;         // where the C library reports them
};

// Workers run in the library's mode whatever mode the thread that built the pool had (threads start with
// their creator's mode on some systems, the default on others): denormals flushed, rounding to nearest and
// every exception masked, so a task that overflows traps nothing. The builder's own mode stays as it was.
TEST(ThreadPool, WorkersRunInTheLibrarysModeWhateverTheBuildersMode) {
    if (platform::floatingPointModeOfThisThread() == 0) GTEST_SKIP() << "no floating-point control word";
    const struct {
        const char* what;
        uint32_t word;  // the builder's SSE word
        bool traps;     // the builder also traps overflow, division by zero and invalid operations in the x87 unit
    } builders[] = {
        {"default mode", 0x1F80, false},
        {"trapping, rounding upward", 0x5900, true},
    };
    for (const auto& c : builders) {
        SCOPED_TRACE(c.what);
        WorkerMode worker;
        uint32_t builderAfter = 0;
        std::thread host([&] {
            std::fesetenv(FE_DFL_ENV);
#if defined(__GLIBC__)
            if (c.traps) feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
#endif
            platform::setFloatingPointModeOfThisThread(c.word);
            ThreadPool pool(2);
            auto probe = pool.enqueue([] {
                volatile float tiny = 1e-30f, scale = 1e-10f, big = 3e38f;
                WorkerMode mode;
                mode.word = platform::floatingPointModeOfThisThread();
                mode.flushed = tiny * scale;
                mode.overflowed = big * big;
#if defined(__GLIBC__)
                mode.x87Traps = fegetexcept();
#endif
                return mode;
            });
            worker = probe.get();
            builderAfter = platform::floatingPointModeOfThisThread();
        });
        host.join();
        EXPECT_EQ(0x1F80u, worker.word & 0x1F80u) << "every exception masked";
        EXPECT_EQ(0x8040u, worker.word & 0x8040u) << "flush to zero, denormals are zero";
        EXPECT_EQ(0u, worker.word & 0x6000u) << "rounding to nearest";
        EXPECT_EQ(0.0f, worker.flushed);
        EXPECT_EQ(std::numeric_limits<float>::infinity(), worker.overflowed);
        EXPECT_EQ(0, worker.x87Traps);
        EXPECT_EQ(c.word, builderAfter);
    }
}

// A spinning thread would take the core a working one needs, so a pool spins only when its workers and
// one caller each have a core of the mask the pool is built under.
TEST(ThreadPool, IdleWorkersSpinOnlyWhenEveryThreadHasACore) {
    bool enoughCores = true;
    bool oneSpins = false, twoSpin = true, noneSpin = true;
    std::thread host([&] {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        ASSERT_EQ(0, sched_getaffinity(0, sizeof(mask), &mask));
        cpu_set_t firstTwo;
        CPU_ZERO(&firstTwo);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&firstTwo) < 2; ++cpu)
            if (CPU_ISSET(cpu, &mask)) CPU_SET(cpu, &firstTwo);
        enoughCores = CPU_COUNT(&firstTwo) == 2;
        if (!enoughCores) return;
        ASSERT_EQ(0, pthread_setaffinity_np(pthread_self(), sizeof(firstTwo), &firstTwo));
        oneSpins = ThreadPool(1).spinsWhenIdle();
        // Allowing spinning never lets a pool spin that has no core to spare.
        ThreadPool two(2);
        two.allowSpinning(true);
        twoSpin = two.spinsWhenIdle();
        noneSpin = ThreadPool(0).spinsWhenIdle();
    });
    host.join();
    if (!enoughCores) GTEST_SKIP() << "fewer than two cores";
    EXPECT_TRUE(oneSpins);
    EXPECT_FALSE(twoSpin);
    EXPECT_FALSE(noneSpin);
}

TEST(ThreadPool, SpinningTurnedOffComesBackOnlyWhereTheCoresAllowIt) {
    ThreadPool pool(1);
    const bool chosen = pool.spinsWhenIdle();
    pool.allowSpinning(false);
    EXPECT_FALSE(pool.spinsWhenIdle());
    EXPECT_EQ(1, pool.enqueueOn(0, [] { return 1; }, true).get());
    pool.allowSpinning(true);
    EXPECT_EQ(chosen, pool.spinsWhenIdle());
}

}  // namespace
}  // namespace tarvo
