#pragma once

#include <atomic>
#include <thread>

namespace tarvo::test {

// Holds each arriving thread until `count` threads have arrived, so that they start together. It spins
// with yields instead of using std::latch, whose waiting in the MinGW-w64 C++ library can miss the last
// arrival and sleep for ever.
class StartGate {
public:
    explicit StartGate(int count) : waiting_(count) {}
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    void arriveAndWait() {
        waiting_.fetch_sub(1, std::memory_order_acq_rel);
        while (waiting_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

}  // namespace tarvo::test
