#pragma once

#include <cstdint>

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

// From now on the calling thread keeps no blocks of its own: it takes them from, and gives them back to,
// the shared lists. For threads that take turns on the same work (pool workers, any of which may run the
// next frame of any model): with caches of their own, what one frees piles up while another runs dry, and
// the system is asked for blocks long after a stream warmed up.
void shareBlocksOnThisThread();

// Sees that the shared lists hold at least `count` spare blocks of the class of `size` bytes, making them
// if need be, for threads that make and free such blocks across each other.
void reserveSharedBlocks(int32_t size, int32_t count);

// Calls alignedMalloc made to the system allocator since the process started, over all threads.
int64_t systemAllocationCount();

// Bytes of the blocks alignedMalloc handed out and alignedFree has not yet taken back, as requested, over all
// threads; blocks resting in the free lists are not live. Exact once the threads that allocate are quiet.
int64_t liveBlockBytes();

// False in builds where AddressSanitizer must see every block: there each block goes to the system and back.
bool recyclesBlocks();

}  // namespace tarvo::platform
