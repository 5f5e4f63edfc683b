#pragma once

#include <cstdint>

namespace tarvo::platform {

inline constexpr int32_t kMemoryAlignment = 64;

// A block of size bytes on a 64-byte boundary, contents undefined. Null for a size of zero or less;
// never null otherwise: exhaustion raises std::bad_alloc.
void* alignedMalloc(int32_t size);

// Releases a block of alignedMalloc; ignores null.
void alignedFree(void* block);

}  // namespace tarvo::platform
