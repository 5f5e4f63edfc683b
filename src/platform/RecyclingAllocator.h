#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "platform/Memory.h"

namespace tarvo::platform {

// A standard allocator over alignedMalloc, for the small objects an audio frame makes (a pool task and the
// state it shares with its future): once a stream is warmed up they come from the recycled blocks too.
template <typename T>
class RecyclingAllocator {
public:
    using value_type = T;

    RecyclingAllocator() noexcept = default;
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        static_assert(alignof(T) <= kMemoryAlignment, "blocks are aligned to kMemoryAlignment only");
        if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(alignedMalloc(static_cast<int32_t>(count * sizeof(T))));
    }
    void deallocate(T* block, size_t) noexcept { alignedFree(block); }

    template <typename U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace tarvo::platform
