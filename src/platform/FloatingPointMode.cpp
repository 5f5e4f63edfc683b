#include "platform/FloatingPointMode.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define TARVO_HAS_MXCSR 1
#endif

namespace tarvo::platform {

#ifdef TARVO_HAS_MXCSR
namespace {
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
constexpr unsigned kUnderflowMask = 0x0800;
}  // namespace

void enableFlushToZeroOnThisThread() {
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero | kUnderflowMask);
}

bool flushToZeroEnabledOnThisThread() {
    const unsigned both = kFlushToZero | kDenormalsAreZero;
    return (_mm_getcsr() & both) == both;
}
#else
void enableFlushToZeroOnThisThread() {}
bool flushToZeroEnabledOnThisThread() { return false; }
#endif

}  // namespace tarvo::platform
