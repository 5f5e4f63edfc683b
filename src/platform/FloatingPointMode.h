#pragma once

namespace tarvo::platform {

// Flush-to-zero and denormals-are-zero for the calling thread only; other threads keep their mode.
void enableFlushToZeroOnThisThread();

// True when both modes are on for the calling thread.
bool flushToZeroEnabledOnThisThread();

}  // namespace tarvo::platform
