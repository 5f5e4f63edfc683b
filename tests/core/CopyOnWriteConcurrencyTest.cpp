#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <string>
#include <thread>

#include "StartGate.h"
#include "core/Signal.h"
#include "core/Tensor.h"

namespace tarvo {
namespace {

constexpr int32_t kBlockSize = 256;
constexpr int kRounds = 200;

// Two threads each write through their own handle of one shared block. Whichever detaches first copies
// the block while the other, now sole owner, writes in place: the sole owner must see that copy finished.
// Each round starts both writers together so the detach and the in-place write overlap.
// No third handle may hold the block, or both writers would copy it.
template <typename Make, typename Write, typename Read>
void writeThroughTwoHandles(Make make, Write write, Read read) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto first = make();
        auto second = first;
        test::StartGate start(2);
        std::thread a([&] {
            start.arriveAndWait();
            write(first, 1.0f);
        });
        std::thread b([&] {
            start.arriveAndWait();
            write(second, 2.0f);
        });
        a.join();
        b.join();
        for (int32_t i = 0; i < kBlockSize; ++i) {
            ASSERT_EQ(1.0f, read(first, i));
            ASSERT_EQ(2.0f, read(second, i));
        }
    }
}

TEST(CopyOnWrite, TwoThreadsWriteThroughTwoHandlesOfOneSignal) {
    writeThroughTwoHandles(
        [] { return Signal32(1, kBlockSize, 0.0f); },
        [](Signal32& s, float v) {
            float* samples = s.getChannelPointer(0);
            for (int32_t i = 0; i < kBlockSize; ++i) samples[i] = v;
        },
        [](const Signal32& s, int32_t i) { return s.channel(0)[i]; });
}

TEST(CopyOnWrite, TwoThreadsWriteThroughTwoHandlesOfOneSpectrum) {
    writeThroughTwoHandles(
        [] {
            ComplexSignal32 s(1, kBlockSize);
            s.fill({0.0f, 0.0f});
            return s;
        },
        [](ComplexSignal32& s, float v) {
            std::complex<float>* bins = s.getChannelPointer(0);
            for (int32_t i = 0; i < kBlockSize; ++i) bins[i] = {v, -v};
        },
        [](const ComplexSignal32& s, int32_t i) {
            const std::complex<float> bin = s.channel(0)[i];
            return bin.imag() == -bin.real() ? bin.real() : -1.0f;
        });
}

TEST(CopyOnWrite, TwoThreadsWriteThroughTwoHandlesOfOneTensor) {
    writeThroughTwoHandles(
        [] {
            Tensor t({1, kBlockSize, 1});
            t.zero();
            return t;
        },
        [](Tensor& t, float v) {
            float* values = t.mutableValues();
            for (int32_t i = 0; i < kBlockSize; ++i) values[i] = v;
        },
        [](const Tensor& t, int32_t i) { return t.values()[i]; });
}

}  // namespace
}  // namespace tarvo
