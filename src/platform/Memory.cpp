#include "platform/Memory.h"

#include <cstdlib>
#include <new>

namespace tarvo::platform {

void* alignedMalloc(int32_t size) {
    if (size <= 0) return nullptr;
    // aligned_alloc wants a multiple of the alignment.
    const size_t rounded = (static_cast<size_t>(size) + kMemoryAlignment - 1) / kMemoryAlignment * kMemoryAlignment;
    void* block = std::aligned_alloc(kMemoryAlignment, rounded);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void alignedFree(void* block) { std::free(block); }

}  // namespace tarvo::platform
