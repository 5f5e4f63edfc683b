// Replaces the global operator new and delete with versions that count the allocations and the bytes still
// held and hand them to malloc, so a test sees every allocation the standard containers make, on any thread.
// Each block carries its size just before the bytes handed out.
#include "OperatorNewCounter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

std::atomic<int64_t> allocations{0};
std::atomic<int64_t> liveBytes{0};

constexpr std::size_t kPlainHeader = alignof(std::max_align_t);

// The header before an aligned block: a whole alignment step, so that the bytes handed out stay aligned.
std::size_t alignedHeader(std::align_val_t alignment) {
    return std::max(static_cast<std::size_t>(alignment), kPlainHeader);
}

void* noted(void* block, std::size_t header, std::size_t size) {
    if (block == nullptr) return nullptr;
    allocations.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    char* bytes = static_cast<char*>(block) + header;
    *reinterpret_cast<std::size_t*>(bytes - sizeof(std::size_t)) = size;
    return bytes;
}

// The block's start, its size taken off the live bytes.
void* forgotten(void* bytes, std::size_t header) {
    const std::size_t size = *reinterpret_cast<std::size_t*>(static_cast<char*>(bytes) - sizeof(std::size_t));
    liveBytes.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
    return static_cast<char*>(bytes) - header;
}

void* counted(std::size_t size) { return noted(std::malloc(size + kPlainHeader), kPlainHeader, size); }

void* countedAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t header = alignedHeader(alignment);
#if defined(_WIN32)
    return noted(_aligned_malloc(size + header, align), header, size);
#else
    return noted(std::aligned_alloc(align, (size + header + align - 1) / align * align), header, size);
#endif
}

void release(void* bytes) {
    if (bytes != nullptr) std::free(forgotten(bytes, kPlainHeader));
}

// The Windows C run-time's aligned blocks go back through their own free.
void releaseAligned(void* bytes, std::align_val_t alignment) {
    if (bytes == nullptr) return;
    void* block = forgotten(bytes, alignedHeader(alignment));
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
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
