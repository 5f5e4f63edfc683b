#pragma once

#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarvo::platform {

// One step of a busy wait: tells the core that this thread is spinning, so it yields its pipeline to a
// sibling thread and leaves the loop without a memory-order stall.
inline void spinPause() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    _mm_pause();
#endif
}

// Spins until done() is true or the clock passes `until`; true when done() was. The clock costs more than
// a pause, so it is read only now and then.
template <typename Done>
bool spinUntil(Done&& done, std::chrono::steady_clock::time_point until) {
    for (int round = 0; !done(); ++round) {
        if (round % 64 == 63 && std::chrono::steady_clock::now() >= until) return false;
        spinPause();
    }
    return true;
}

// Cores this process may run on (its affinity mask where the system has one); at least 1.
int32_t usableCores();

}  // namespace tarvo::platform
