#pragma once

#include <array>
#include <cstdint>

#include "core/Signal.h"
#include "platform/BlockSizeClasses.h"

namespace tarvo {

// The blocks some recurring work holds at once, counted by size class, then made ready in the shared lists.
// The thread that runs the work (a host's audio thread, a pool worker) then finds them there, whichever
// thread prepared it and whatever other sizes its own cache holds.
class BlockBudget {
public:
    void addBytes(int64_t bytes, int64_t count);
    // That many signals of the shape: each a sample block and the record that shares it.
    template <typename T>
    void addSignals(int32_t channels, int32_t samples, int64_t count) {
        if (channels < 1 || samples < 1) return;
        const int64_t stride = SignalData<T>::strideFor(samples);
        addBytes(stride * channels * static_cast<int64_t>(sizeof(T)), count);
        addBytes(static_cast<int64_t>(SharedBlock<SignalData<T>>::recordBytes()), count);
    }
    // That many tensors of `floats` values, block and record.
    void addTensors(int64_t floats, int64_t count);
    // Sees that the shared lists hold every class's count, and a few blocks more for what a thread's own cache
    // may keep back of a class it frees but does not take. Classes past the largest recycled one, and counts
    // past a bound on the bytes, are left out: those blocks come from the system whatever is reserved.
    void reserve() const;

private:
    std::array<int64_t, platform::kNumSizeClasses> counts_{};
};

}  // namespace tarvo
