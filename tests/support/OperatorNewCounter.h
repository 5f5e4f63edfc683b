#pragma once
// Linked only into the allocation test program, which replaces the global operator new with a counting one.

#include <cstdint>

namespace tarvo::test {

// Calls of the global operator new, in every form, since the program started, over all threads.
int64_t operatorNewCount();

// Bytes the global operator new handed out, as requested, that operator delete has not taken back yet.
int64_t operatorNewLiveBytes();

}  // namespace tarvo::test
