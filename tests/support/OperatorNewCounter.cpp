// Replaces the global operator new and delete with versions that count the allocations and the bytes live,
// and hand them to malloc, so a test sees every allocation the standard containers make, on any thread.
// Each block carries its size in front, so that a delete without one takes the right count back.
#include "OperatorNewCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

std::atomic<int64_t> allocations{0};
std::atomic<int64_t> liveBytes{0};

// Room for the size in front of a block of malloc, keeping the block on malloc's own alignment.
constexpr std::size_t kPlainHeader = alignof(std::max_align_t);

void noteSize(unsigned char* block, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    std::memcpy(block - sizeof(std::size_t), &size, sizeof(size));
}

void forgetSize(unsigned char* block) {
    std::size_t size = 0;
    std::memcpy(&size, block - sizeof(std::size_t), sizeof(size));
    liveBytes.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
}

void* counted(std::size_t size) {
    auto* base = static_cast<unsigned char*>(std::malloc(size + kPlainHeader));
    if (base == nullptr) return nullptr;
    noteSize(base + kPlainHeader, size);
    return base + kPlainHeader;
}

void release(void* block) {
    if (block == nullptr) return;
    auto* bytes = static_cast<unsigned char*>(block);
    forgetSize(bytes);
    std::free(bytes - kPlainHeader);
}

// An aligned block keeps a whole alignment step in front of it for the size.
void* countedAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t total = (size + align + align - 1) / align * align;
#if defined(_WIN32)
    auto* base = static_cast<unsigned char*>(_aligned_malloc(total, align));
#else
    auto* base = static_cast<unsigned char*>(std::aligned_alloc(align, total));
#endif
    if (base == nullptr) return nullptr;
    noteSize(base + align, size);
    return base + align;
}

// The Windows C run-time's aligned blocks go back through their own free.
void releaseAligned(void* block, std::align_val_t alignment) {
    if (block == nullptr) return;
    auto* bytes = static_cast<unsigned char*>(block);
    forgetSize(bytes);
#if defined(_WIN32)
    _aligned_free(bytes - static_cast<std::size_t>(alignment));
#else
    std::free(bytes - static_cast<std::size_t>(alignment));
#endif
}

void* orThrow(void* block) {
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace tarvo::test {
int64_t operatorNewCount() { return allocations.load(std::memory_order_relaxed); }
int64_t operatorNewLiveBytes() { return liveBytes.load(std::memory_order_relaxed); }
}  // namespace tarvo::test

void* operator new(std::size_t size) { return orThrow(counted(size)); }
void* operator new[](std::size_t size) { return orThrow(counted(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new(std::size_t size, std::align_val_t a) { return orThrow(countedAligned(size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return orThrow(countedAligned(size, a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedAligned(size, a);
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t a) noexcept { releaseAligned(block, a); }
void operator delete[](void* block, std::align_val_t a) noexcept { releaseAligned(block, a); }
void operator delete(void* block, std::size_t, std::align_val_t a) noexcept { releaseAligned(block, a); }
void operator delete[](void* block, std::size_t, std::align_val_t a) noexcept { releaseAligned(block, a); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t a, const std::nothrow_t&) noexcept { releaseAligned(block, a); }
void operator delete[](void* block, std::align_val_t a, const std::nothrow_t&) noexcept { releaseAligned(block, a); }
