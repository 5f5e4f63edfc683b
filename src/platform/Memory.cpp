#include "platform/Memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#endif
#include <mutex>
#include <new>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TARVO_ASAN_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define TARVO_ASAN_BLOCKS 1
#endif
#endif

#include "platform/BlockSizeClasses.h"

namespace tarvo::platform {

namespace {

// Windows builds take every block from the system: under the MinGW-w64 run-time a thread_local object's
// destructor runs at thread exit on storage already released, so the per-thread caches corrupt the heap
// as soon as a pool worker ends.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr bool kRecycle = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif
#else
constexpr bool kRecycle = true;
#endif

// Bounds of the caches. A thread keeps at most kMaxBlocksPerClass blocks of one class and about
// kThreadCacheBytes in all; it moves half a list at a time to or from the depot, so threads that only
// free (a consumer of pool results) and threads that only allocate (the pool's workers) meet there.
constexpr int32_t kMaxBlocksPerClass = 16;
constexpr int32_t kBatch = kMaxBlocksPerClass / 2;
constexpr int64_t kThreadCacheBytes = int64_t{16} << 20;
constexpr int64_t kDepotBytes = int64_t{64} << 20;
// A thread that finds no block of a class anywhere makes several at once, up to this many bytes, so blocks
// that flow from one thread to another reach their steady number within a few frames.
constexpr int64_t kRefillBytes = int64_t{256} << 10;
// Threads that share the depot make more at once: together they need as many as their peaks add up to
// when they happen to coincide, which a few blocks at a time would approach only over a long while.
constexpr int64_t kSharedBatch = 4 * kMaxBlocksPerClass;

// Sits in the 64 bytes in front of every block.
struct alignas(kMemoryAlignment) BlockHeader {
    BlockHeader* next;   // while cached
    int32_t sizeClass;   // -1: made to measure, never cached
    int32_t requested;   // bytes, while live
};
static_assert(sizeof(BlockHeader) == kMemoryAlignment);

std::atomic<int64_t> systemAllocations{0};

// Live bytes, spread over counters of their own cache lines so that threads allocating side by side do not
// contend for one; a block freed on another thread than the one that made it moves bytes between them.
constexpr int32_t kLiveCounters = 16;
struct alignas(kMemoryAlignment) LiveCounter {
    std::atomic<int64_t> bytes{0};
};
LiveCounter liveCounters[kLiveCounters];
std::atomic<int32_t> nextLiveCounter{0};
thread_local constinit int32_t liveCounterIndex = -1;

void addLiveBytes(int64_t bytes) {
    if (liveCounterIndex < 0)
        liveCounterIndex = nextLiveCounter.fetch_add(1, std::memory_order_relaxed) % kLiveCounters;
    liveCounters[liveCounterIndex].bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Under AddressSanitizer a block's header is out of bounds to everyone but the allocator.
void hideHeader(BlockHeader* header) {
#if defined(TARVO_ASAN_BLOCKS)
    ASAN_POISON_MEMORY_REGION(header, sizeof(BlockHeader));
#else
    (void)header;
#endif
}

void showHeader(BlockHeader* header) {
#if defined(TARVO_ASAN_BLOCKS)
    ASAN_UNPOISON_MEMORY_REGION(header, sizeof(BlockHeader));
#else
    (void)header;
#endif
}

size_t roundedUp(int32_t size) {
    return (static_cast<size_t>(size) + kMemoryAlignment - 1) / kMemoryAlignment * kMemoryAlignment;
}

// The Windows C run-time has no aligned_alloc, and its aligned blocks must go back through _aligned_free.
void* systemAlignedAlloc(size_t bytes) {
#if defined(_WIN32)
    return _aligned_malloc(bytes, kMemoryAlignment);
#else
    return std::aligned_alloc(kMemoryAlignment, bytes);
#endif
}

void systemFree(void* block) {
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

void* systemBlock(size_t bytes) {
    systemAllocations.fetch_add(1, std::memory_order_relaxed);
    void* block = systemAlignedAlloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

#if defined(_WIN32)
// std::mutex cannot be constant-initialised with the MinGW-w64 thread library; a slim reader/writer lock
// can, and the depot has to exist before any static constructor runs.
class DepotMutex {
public:
    constexpr DepotMutex() = default;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using DepotMutex = std::mutex;
#endif

struct FreeList {
    BlockHeader* head = nullptr;
    int32_t count = 0;

    void push(BlockHeader* block) {
        block->next = head;
        head = block;
        ++count;
    }
    BlockHeader* pop() {
        BlockHeader* block = head;
        head = block->next;
        --count;
        return block;
    }
};

// The class other than keep whose list holds the most bytes, or -1 when the others are empty.
int32_t largestListOtherThan(const FreeList (&lists)[kNumSizeClasses], int32_t keep) {
    int32_t largest = -1;
    int64_t largestBytes = 0;
    for (int32_t sizeClass = 0; sizeClass < kNumSizeClasses; ++sizeClass) {
        const int64_t bytes = lists[sizeClass].count * sizeClassBytes(sizeClass);
        if (sizeClass != keep && bytes > largestBytes) {
            largest = sizeClass;
            largestBytes = bytes;
        }
    }
    return largest;
}

// The lists shared by all threads. Constant-initialised, so it exists before any static constructor runs.
class Depot {
public:
    constexpr Depot() = default;
    ~Depot() { close(); }

    // Moves count blocks of one class from the list; those past the depot's bound go to the system. A class
    // in use makes room by sending blocks of other classes to the system instead: otherwise a depot full of
    // blocks nobody asks for any more would send every request of the threads that share it to the system.
    void give(FreeList& from, int32_t sizeClass, int32_t count, bool inUse = false) {
        std::lock_guard<DepotMutex> lock(mutex_);
        for (int32_t i = 0; i < count; ++i) {
            BlockHeader* block = from.pop();
            if (inUse) makeRoomFor(sizeClass);
            if (closed_ || bytes_ + sizeClassBytes(sizeClass) > kDepotBytes) {
                systemFree(block);
                continue;
            }
            lists_[sizeClass].push(block);
            bytes_ += sizeClassBytes(sizeClass);
        }
    }

    // Moves up to count blocks of the class into the list; returns how many came.
    int32_t take(FreeList& to, int32_t sizeClass, int32_t count) {
        std::lock_guard<DepotMutex> lock(mutex_);
        FreeList& list = lists_[sizeClass];
        const int32_t moved = std::min(count, list.count);
        for (int32_t i = 0; i < moved; ++i) to.push(list.pop());
        bytes_ -= moved * sizeClassBytes(sizeClass);
        return moved;
    }

    // At unload: every cached block goes back, and later frees go straight to the system.
    void close() {
        std::lock_guard<DepotMutex> lock(mutex_);
        closed_ = true;
        for (FreeList& list : lists_)
            while (list.count > 0) systemFree(list.pop());
        bytes_ = 0;
    }

private:
    void makeRoomFor(int32_t sizeClass) {
        while (!closed_ && bytes_ + sizeClassBytes(sizeClass) > kDepotBytes) {
            const int32_t victim = largestListOtherThan(lists_, sizeClass);
            if (victim < 0) return;
            systemFree(lists_[victim].pop());
            bytes_ -= sizeClassBytes(victim);
        }
    }

    DepotMutex mutex_;
    FreeList lists_[kNumSizeClasses];
    int64_t bytes_ = 0;
    bool closed_ = false;
};

constinit Depot depot;

// One thread's lists; touched by that thread only.
class ThreadCache {
public:
    constexpr ThreadCache() = default;
    ~ThreadCache();

    BlockHeader* take(int32_t sizeClass) {
        FreeList& list = lists_[sizeClass];
        if (list.count == 0) bytes_ += depot.take(list, sizeClass, kBatch) * sizeClassBytes(sizeClass);
        if (list.count == 0) return nullptr;
        bytes_ -= sizeClassBytes(sizeClass);
        return list.pop();
    }

    // Blocks of the class newly made, for this thread's later requests.
    void stock(int32_t sizeClass, int32_t count);

    // Every cached block to the depot.
    void spillAll();

    void put(BlockHeader* block) {
        const int32_t sizeClass = block->sizeClass;
        FreeList& list = lists_[sizeClass];
        list.push(block);
        bytes_ += sizeClassBytes(sizeClass);
        // Blocks of a class in use that pile up here are what other threads ask the depot for.
        if (list.count > kMaxBlocksPerClass) spill(sizeClass, list.count - kBatch, true);
        if (bytes_ > kThreadCacheBytes) trimKeeping(sizeClass);
    }

private:
    // Over the byte bound, the lists of other classes go first, largest first: the class just freed is the
    // one in use, and spilling it would send its next request to the system whenever the depot is full.
    void trimKeeping(int32_t keep) {
        while (bytes_ > kThreadCacheBytes) {
            const int32_t victim = largestListOtherThan(lists_, keep);
            if (victim < 0) return spill(keep, lists_[keep].count - 1, true);
            spill(victim, lists_[victim].count);
        }
    }

    void spill(int32_t sizeClass, int32_t count, bool inUse = false) {
        depot.give(lists_[sizeClass], sizeClass, count, inUse);
        bytes_ -= count * sizeClassBytes(sizeClass);
    }

    FreeList lists_[kNumSizeClasses];
    int64_t bytes_ = 0;
};

thread_local ThreadCache threadCache;
// Set once this thread's cache is destroyed: frees made later in the thread's exit go to the depot.
thread_local constinit bool threadCacheGone = false;
// Set for threads that share the depot's lists instead of keeping a cache.
thread_local constinit bool sharesBlocks = false;

bool usesOwnCache() { return !threadCacheGone && !sharesBlocks; }

ThreadCache::~ThreadCache() {
    threadCacheGone = true;
    spillAll();
}

void ThreadCache::spillAll() {
    for (int32_t sizeClass = 0; sizeClass < kNumSizeClasses; ++sizeClass)
        if (lists_[sizeClass].count > 0) spill(sizeClass, lists_[sizeClass].count);
}

BlockHeader* newBlock(int32_t sizeClass, size_t bytes) {
    return new (systemBlock(bytes + sizeof(BlockHeader))) BlockHeader{nullptr, sizeClass, 0};
}

void ThreadCache::stock(int32_t sizeClass, int32_t count) {
    const size_t bytes = static_cast<size_t>(sizeClassBytes(sizeClass));
    for (int32_t i = 0; i < count; ++i) {
        lists_[sizeClass].push(newBlock(sizeClass, bytes));
        bytes_ += sizeClassBytes(sizeClass);
    }
}

// Blocks of the class newly made for the threads that share the depot: how many of them run at once
// varies from frame to frame, and one block at a time would follow that peak for a long while.
void stockDepot(int32_t sizeClass, int32_t count) {
    const size_t bytes = static_cast<size_t>(sizeClassBytes(sizeClass));
    for (int32_t i = 0; i < count; ++i) {
        FreeList one;
        one.push(newBlock(sizeClass, bytes));
        depot.give(one, sizeClass, 1, true);
    }
}

BlockHeader* recycledBlock(int32_t sizeClass) {
    if (usesOwnCache()) return threadCache.take(sizeClass);
    FreeList one;
    return depot.take(one, sizeClass, 1) == 1 ? one.pop() : nullptr;
}

void recycle(BlockHeader* block) {
    if (usesOwnCache()) return threadCache.put(block);
    FreeList one;
    one.push(block);
    depot.give(one, block->sizeClass, 1, true);
}

}  // namespace

namespace {

// Builds that do not recycle still put a header in front of each block, for the bytes it counts.
BlockHeader* blockFor(int32_t size) {
    if constexpr (!kRecycle) return newBlock(-1, roundedUp(size));
    const int32_t sizeClass = sizeClassOf(size);
    if (sizeClass >= 0)
        if (BlockHeader* block = recycledBlock(sizeClass)) return block;
    if (sizeClass < 0) return newBlock(sizeClass, roundedUp(size));
    // The spares first: should the system fail part way, what was made is cached, not lost.
    const int64_t batch = usesOwnCache() ? kBatch : kSharedBatch;
    const auto extra = static_cast<int32_t>(std::min<int64_t>(kRefillBytes / sizeClassBytes(sizeClass), batch) - 1);
    if (extra > 0 && usesOwnCache()) threadCache.stock(sizeClass, extra);
    else if (extra > 0 && !threadCacheGone) stockDepot(sizeClass, extra);
    return newBlock(sizeClass, static_cast<size_t>(sizeClassBytes(sizeClass)));
}

}  // namespace

void* alignedMalloc(int32_t size) {
    if (size <= 0) return nullptr;
    BlockHeader* header = blockFor(size);
    header->requested = size;
    hideHeader(header);
    addLiveBytes(size);
    return header + 1;
}

void alignedFree(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    showHeader(header);
    addLiveBytes(-int64_t{header->requested});
    if (header->sizeClass < 0) return systemFree(header);
    recycle(header);
}

void shareBlocksOnThisThread() {
    // Blocks cached so far go to the depot, where this thread finds them again.
    if (usesOwnCache()) threadCache.spillAll();
    sharesBlocks = true;
}

// The blocks are made, all at once, and freed as a thread that shares the lists does.
void reserveSharedBlocks(int32_t size, int32_t count) {
    if constexpr (!kRecycle) return;
    if (size <= 0 || count <= 0) return;
    const bool wasSharing = sharesBlocks;
    shareBlocksOnThisThread();
    std::vector<void*> blocks;
    try {
        blocks.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) blocks.push_back(alignedMalloc(size));
    } catch (...) {
        for (void* block : blocks) alignedFree(block);
        sharesBlocks = wasSharing;
        throw;
    }
    for (void* block : blocks) alignedFree(block);
    sharesBlocks = wasSharing;
}

int64_t systemAllocationCount() { return systemAllocations.load(std::memory_order_relaxed); }

int64_t liveBlockBytes() {
    int64_t bytes = 0;
    for (const LiveCounter& counter : liveCounters) bytes += counter.bytes.load(std::memory_order_relaxed);
    return bytes;
}

bool recyclesBlocks() { return kRecycle; }

}  // namespace tarvo::platform
