#include "platform/FloatingPointMode.h"

#include <cfenv>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define TARVO_HAS_MXCSR 1
#endif

namespace tarvo::platform {

#ifdef TARVO_HAS_MXCSR
namespace {
constexpr uint32_t kFlushToZero = 0x8000;
constexpr uint32_t kDenormalsAreZero = 0x0040;
constexpr uint32_t kUnderflowMask = 0x0800;
constexpr uint32_t kFlushed = kFlushToZero | kDenormalsAreZero | kUnderflowMask;
constexpr uint32_t kRoundingControl = 0x6000;  // 0: to nearest
}  // namespace

void enableFlushToZeroOnThisThread() { _mm_setcsr(_mm_getcsr() | kFlushed); }

bool flushToZeroEnabledOnThisThread() {
    const uint32_t both = kFlushToZero | kDenormalsAreZero;
    return (_mm_getcsr() & both) == both;
}

uint32_t floatingPointModeOfThisThread() { return _mm_getcsr(); }

void setFloatingPointModeOfThisThread(uint32_t mode) { _mm_setcsr(mode); }


// The x87 unit's rounding goes through the C library, for any long double arithmetic of the run-time; the
// SSE word is then set, and later put back, bit for bit.
LibraryModeScope::LibraryModeScope() : saved_(_mm_getcsr()), savedRounding_(std::fegetround()) {
    if (savedRounding_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    const uint32_t library = (saved_ & ~kRoundingControl) | kFlushed;
    if (library != _mm_getcsr()) _mm_setcsr(library);
}

// Also puts back the caller's exception flags, so a denormal flushed in here raises nothing the host sees.
LibraryModeScope::~LibraryModeScope() {
    if (savedRounding_ != FE_TONEAREST) std::fesetround(savedRounding_);
    _mm_setcsr(saved_);
}
#else
void enableFlushToZeroOnThisThread() {}
bool flushToZeroEnabledOnThisThread() { return false; }
uint32_t floatingPointModeOfThisThread() { return 0; }
void setFloatingPointModeOfThisThread(uint32_t) {}

LibraryModeScope::LibraryModeScope() : saved_(0), savedRounding_(std::fegetround()) {
    if (savedRounding_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
}

LibraryModeScope::~LibraryModeScope() {
    if (savedRounding_ != FE_TONEAREST) std::fesetround(savedRounding_);
}
#endif

}  // namespace tarvo::platform
