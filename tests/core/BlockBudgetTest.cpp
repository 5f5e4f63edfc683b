#include "core/BlockBudget.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/Signal.h"
#include "platform/Memory.h"

namespace tarvo {
namespace {

// What a budget counts waits in the shared lists: a thread that has never taken a block of those sizes, as
// a host's audio thread that did not prepare the work, holds that many signals without asking the system.
TEST(BlockBudget, ReservedSignalsReachAThreadThatPreparedNothing) {
    if (!platform::recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    struct Shape {
        int32_t channels, samples;
        int64_t count;
    };
    // Sizes no other test takes, so nothing else leaves them cached.
    const Shape real{3, 1111, 24}, complex{5, 733, 20};
    BlockBudget budget;
    budget.addSignals<float>(real.channels, real.samples, real.count);
    budget.addSignals<std::complex<float>>(complex.channels, complex.samples, complex.count);
    budget.reserve();

    int64_t made = -1;
    std::thread([&] {
        std::vector<Signal32> reals;
        std::vector<ComplexSignal32> complexes;
        reals.reserve(real.count);
        complexes.reserve(complex.count);
        const int64_t before = platform::systemAllocationCount();
        for (int64_t i = 0; i < real.count; ++i) reals.emplace_back(real.channels, real.samples);
        for (int64_t i = 0; i < complex.count; ++i) complexes.emplace_back(complex.channels, complex.samples);
        made = platform::systemAllocationCount() - before;
    }).join();
    EXPECT_EQ(0, made);
}

}  // namespace
}  // namespace tarvo
