/*
 * Serves reads from a string through a file-like position that may lie past the end, where reads
 * deliver nothing instead of failing.
 */
#include "MemoryInputStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarvo::test {

MemoryInputStream::MemoryInputStream(std::string bytes) : bytes_(std::move(bytes)) {}

int32_t MemoryInputStream::read(void* buffer, int32_t count) {
    // Position past the end gives 0 here: length 10 at position 12 yields 0 bytes, and position
    // stays 12.
    const int64_t available = std::max<int64_t>(0, getTotalLength() - position_);
    const int32_t delivered = static_cast<int32_t>(std::clamp<int64_t>(count, 0, available));
    if (delivered > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(delivered));
    position_ += delivered;
    return delivered;
}

bool MemoryInputStream::setPosition(int64_t position) {
    // Only negative positions are refused, leaving the old position; any point past the end is
    // accepted.
    if (position < 0) return false;
    position_ = position;
    return true;
}

}  // namespace tarvo::test
