#include "core/BlockBudget.h"

#include <algorithm>

#include "core/Tensor.h"
#include "platform/Memory.h"

namespace tarvo {

namespace {

// A thread keeps up to 16 blocks of a class in its own cache before it hands them back to the shared lists.
constexpr int64_t kCacheSlackBlocks = 16;
constexpr int64_t kCacheSlackBytes = int64_t{4} << 20;
// Reserved per class at most: the shared lists keep 64 MiB in all.
constexpr int64_t kMaxReservedBytes = int64_t{8} << 20;

}  // namespace

void BlockBudget::addBytes(int64_t bytes, int64_t count) {
    const int32_t sizeClass = platform::sizeClassOf(bytes);
    if (sizeClass < 0 || count <= 0) return;
    int64_t& total = counts_[static_cast<size_t>(sizeClass)];
    total = std::min(total + count, kMaxReservedBytes);  // a count no class reaches; reserve() bounds the bytes
}

void BlockBudget::addTensors(int64_t floats, int64_t count) {
    if (floats < 1) return;
    addBytes(floats * 4, count);
    addBytes(static_cast<int64_t>(SharedBlock<TensorData<float>>::recordBytes()), count);
}

void BlockBudget::reserve() const {
    for (int32_t sizeClass = 0; sizeClass < platform::kNumSizeClasses; ++sizeClass) {
        const int64_t counted = counts_[static_cast<size_t>(sizeClass)];
        if (counted == 0) continue;
        const int64_t bytes = platform::sizeClassBytes(sizeClass);
        const int64_t slack = std::clamp(kCacheSlackBytes / bytes, int64_t{2}, kCacheSlackBlocks);
        const int64_t blocks = std::min(counted + slack, std::max(kMaxReservedBytes / bytes, int64_t{1}));
        platform::reserveSharedBlocks(static_cast<int32_t>(bytes), static_cast<int32_t>(blocks));
    }
}

}  // namespace tarvo
