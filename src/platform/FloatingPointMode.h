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

// The library's own mode on the calling thread while the scope lives: rounding to nearest, and denormals
// flushed. Every call that computes runs in it, so what it derives (sizes, windows, output bits) does not
// depend on the mode a host thread happens to run with, nor do the pool's workers, which start with the
// mode of the thread that creates them. The thread's own mode comes back when the scope ends, on every way
// out, so a host's arithmetic around a call is untouched.
class LibraryModeScope {
public:
    LibraryModeScope();
    ~LibraryModeScope();
    LibraryModeScope(const LibraryModeScope&) = delete;
    LibraryModeScope& operator=(const LibraryModeScope&) = delete;

private:
    uint32_t saved_;
    int savedRounding_;
};

}  // namespace tarvo::platform
