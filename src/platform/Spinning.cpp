/*
 * Counts usable cores from the Linux affinity mask when it can be read, else from the hardware
 * thread count.
 */
#include "platform/Spinning.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tarvo::platform {

int32_t usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    // hardware_concurrency may report 0, so max keeps the floor at 1.
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tarvo::platform
