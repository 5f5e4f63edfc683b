#pragma once

#include <cstdint>

namespace tarvo::platform {

// Flush-to-zero and denormals-are-zero for the calling thread only; other threads keep their mode.
void enableFlushToZeroOnThisThread();

// True when both modes are on for the calling thread.
bool flushToZeroEnabledOnThisThread();

// The calling thread's whole floating-point control and status word (MXCSR on x86; 0 where unsupported),
// and putting one back.
uint32_t floatingPointModeOfThisThread();
void setFloatingPointModeOfThisThread(uint32_t mode);

// Flush-to-zero and denormals-are-zero on the calling thread while the scope lives; the thread's own mode
// comes back when it ends, on every way out, so a host's arithmetic around a call is untouched.
class FlushToZeroScope {
public:
    FlushToZeroScope();
    ~FlushToZeroScope();
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

private:
    uint32_t saved_;
};

}  // namespace tarvo::platform
