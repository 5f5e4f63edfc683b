#pragma once

#include <vector>

#include "platform/Memory.h"

namespace tarvo::test {

// A host that closed a larger document before leaves its blocks behind: 39 blocks of 4 MiB, freed on this
// thread, fill its cache and the shared depot with a class nothing later asks for. Never touched, they stay
// mostly virtual.
inline void leaveOtherBlocksCached() {
    std::vector<void*> blocks(39);
    for (void*& block : blocks) block = platform::alignedMalloc(4 << 20);
    for (void* block : blocks) platform::alignedFree(block);
}

}  // namespace tarvo::test
