#include "platform/Memory.h"

#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <new>

namespace tarvo::platform {

namespace {

// The Windows C run-time has no aligned_alloc; its own aligned blocks must go back through _aligned_free.
void* allocate(size_t size) {
#if defined(_WIN32)
    return _aligned_malloc(size, kMemoryAlignment);
#else
    return std::aligned_alloc(kMemoryAlignment, size);
#endif
}

}  // namespace

void* alignedMalloc(int32_t size) {
    if (size <= 0) return nullptr;
    // aligned_alloc wants a multiple of the alignment.
    const size_t rounded = (static_cast<size_t>(size) + kMemoryAlignment - 1) / kMemoryAlignment * kMemoryAlignment;
    void* block = allocate(rounded);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void alignedFree(void* block) {
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

}  // namespace tarvo::platform
