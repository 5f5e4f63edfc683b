#pragma once
// Linked only into the allocation test program, which replaces the global operator new with a counting one.

#include <cstdint>

namespace tarvo::test {

// Calls of the global operator new, in every form, since the program started, over all threads.
int64_t operatorNewCount();

// Bytes asked of the global operator new and not yet given back, over all threads.
int64_t operatorNewLiveBytes();

}  // namespace tarvo::test
