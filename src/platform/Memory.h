#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace tarvo::platform {

inline constexpr int32_t kMemoryAlignment = 64;

// A block of size bytes on a 64-byte boundary, contents undefined. Null for a size of zero or less;
// never null otherwise: exhaustion raises std::bad_alloc.
//
// Freed blocks are kept for reuse in per-size free lists: each thread keeps a bounded cache, and what
// overflows it goes to a shared, bounded depot that every thread refills from, so a block may be freed
// on another thread than the one that made it. Once a stream is warmed up its blocks come from the lists
// and the system allocator is not called. Blocks past the bounds, and every cached block at unload, go
// back to the system.
void* alignedMalloc(int32_t size);

// Releases a block of alignedMalloc, on any thread; ignores null.
void alignedFree(void* block);

// Calls alignedMalloc made to the system allocator since the process started, over all threads.
int64_t systemAllocationCount();

// False in builds where AddressSanitizer must see every block: there each block goes to the system and back.
bool recyclesBlocks();

// A standard allocator over alignedMalloc, for the shared-pointer bookkeeping of blocks made every frame.
template <typename T>
struct RecyclingAllocator {
    static_assert(alignof(T) <= kMemoryAlignment);
    using value_type = T;

    RecyclingAllocator() = default;
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(alignedMalloc(static_cast<int32_t>(n * sizeof(T))));
    }
    void deallocate(T* block, std::size_t) noexcept { alignedFree(block); }

    template <typename U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace tarvo::platform
