#pragma once

#include <cfenv>
#include <cstdint>

// x86 processors keep two floating-point environments: the SSE unit's control and status word (MXCSR),
// which compiled float and double arithmetic uses, and the x87 unit's, which long double arithmetic uses.
#if defined(__SSE__) || defined(__x86_64__)
#define TARVO_HAS_MXCSR 1
#endif

namespace tarvo::platform {

// Flush-to-zero and denormals-are-zero for the calling thread only; other threads keep their mode.
void enableFlushToZeroOnThisThread();

// True when both modes are on for the calling thread.
bool flushToZeroEnabledOnThisThread();

// The calling thread's whole floating-point control and status word (MXCSR on x86; 0 where unsupported),
// and putting one back.
uint32_t floatingPointModeOfThisThread();
void setFloatingPointModeOfThisThread(uint32_t mode);

// The library's own mode for the rest of the calling thread's life: rounding to nearest, denormals flushed
// and every floating-point exception masked. For threads that only ever run library work, whatever mode
// they inherited from the thread that started them.
void enterLibraryModeOnThisThread();

#ifdef TARVO_HAS_MXCSR
// The x87 environment as fnstenv stores it: control and status words, each padded to 32 bits, then the tag
// word and the last instruction's pointers.
struct X87Environment {
    uint16_t control;
    uint16_t unused0;
    uint16_t status;
    uint16_t unused1;
    uint32_t rest[5];
};
static_assert(sizeof(X87Environment) == 28);
#endif

// The library's own mode on the calling thread while the scope lives: rounding to nearest, denormals
// flushed and every floating-point exception masked. Every call that computes runs in it, so what it derives
// (sizes, windows, output bits) does not depend on the mode a host thread happens to run with, and a host
// that traps on overflow or division by zero never has a trap fire inside the library. The thread's whole
// environment comes back when the scope ends, on every way out: masks, rounding, flush bits and exception
// flags, so a host's arithmetic around a call is untouched.
class LibraryModeScope {
public:
    LibraryModeScope();
    ~LibraryModeScope();
    LibraryModeScope(const LibraryModeScope&) = delete;
    LibraryModeScope& operator=(const LibraryModeScope&) = delete;

private:
#ifdef TARVO_HAS_MXCSR
    X87Environment savedX87_;
    uint32_t savedSse_;
#else
    std::fenv_t saved_;
#endif
};

}  // namespace tarvo::platform
