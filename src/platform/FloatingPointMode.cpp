#include "platform/FloatingPointMode.h"

#ifdef TARVO_HAS_MXCSR
#include <xmmintrin.h>
#endif

namespace tarvo::platform {

#ifdef TARVO_HAS_MXCSR
namespace {
constexpr uint32_t kFlushToZero = 0x8000;
constexpr uint32_t kDenormalsAreZero = 0x0040;
constexpr uint32_t kUnderflowMask = 0x0800;
constexpr uint32_t kFlushed = kFlushToZero | kDenormalsAreZero | kUnderflowMask;
constexpr uint32_t kAllMasks = 0x1F80;         // invalid, denormal, divide by zero, overflow, underflow, inexact
constexpr uint32_t kRoundingControl = 0x6000;  // 0: to nearest

// Every exception masked, 64-bit precision, rounding to nearest: the word a new process starts with.
constexpr uint16_t kX87Library = 0x037F;
constexpr uint16_t kX87Flags = 0x003F;  // the exceptions raised, in the status word

uint32_t librarySseWord(uint32_t word) { return (word & ~kRoundingControl) | kFlushToZero | kDenormalsAreZero | kAllMasks; }

// Once it has stored the environment, fnstenv also masks every x87 exception.
void storeX87(X87Environment& environment) { __asm__ volatile("fnstenv %0" : "=m"(environment)); }
void loadX87(const X87Environment& environment) { __asm__ volatile("fldenv %0" : : "m"(environment)); }
void loadX87Control(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }
}  // namespace

void enableFlushToZeroOnThisThread() { _mm_setcsr(_mm_getcsr() | kFlushed); }

bool flushToZeroEnabledOnThisThread() {
    const uint32_t both = kFlushToZero | kDenormalsAreZero;
    return (_mm_getcsr() & both) == both;
}

uint32_t floatingPointModeOfThisThread() { return _mm_getcsr(); }

void setFloatingPointModeOfThisThread(uint32_t mode) { _mm_setcsr(mode); }

void enterLibraryModeOnThisThread() {
    loadX87Control(kX87Library);
    _mm_setcsr(librarySseWord(_mm_getcsr()));
}

LibraryModeScope::LibraryModeScope() : savedX87_(), savedSse_(_mm_getcsr()) {
    storeX87(savedX87_);
    loadX87Control(kX87Library);
    _mm_setcsr(librarySseWord(savedSse_));
}

// Flags raised in here are dropped for the caller's own, so a denormal flushed or an overflow masked inside
// raises nothing the host sees, and no flag is left pending under an x87 trap the host has on. The stack's
// tags and pointers are those of now, as the stack itself is.
LibraryModeScope::~LibraryModeScope() {
    X87Environment now;
    storeX87(now);
    now.control = savedX87_.control;
    now.status = static_cast<uint16_t>((now.status & ~kX87Flags) | (savedX87_.status & kX87Flags));
    loadX87(now);
    _mm_setcsr(savedSse_);
}
#else
void enableFlushToZeroOnThisThread() {}
bool flushToZeroEnabledOnThisThread() { return false; }
uint32_t floatingPointModeOfThisThread() { return 0; }
void setFloatingPointModeOfThisThread(uint32_t) {}

void enterLibraryModeOnThisThread() {
    std::fenv_t ignored;
    std::feholdexcept(&ignored);
    std::fesetround(FE_TONEAREST);
}

// feholdexcept saves the environment, clears the flags and masks every exception.
LibraryModeScope::LibraryModeScope() {
    std::feholdexcept(&saved_);
    std::fesetround(FE_TONEAREST);
}

LibraryModeScope::~LibraryModeScope() { std::fesetenv(&saved_); }
#endif

}  // namespace tarvo::platform
