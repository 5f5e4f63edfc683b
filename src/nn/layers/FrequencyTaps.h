#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// Frequency taps of a kernel that strides over bins. Tap j joins position i of the strided side with bin
// origin + i * stride + j of the other side. That side is kept split by bin phase modulo the stride
// ([phase][bin / stride]), so one tap over every position is a single contiguous run of one phase plane.
namespace tarvo {

struct TapRun {
    int32_t phase = 0;   // plane holding the tap's bins
    int32_t offset = 0;  // plane index for position 0 (may lie before the plane)
    int32_t first = 0;   // first position whose bin lies inside [0, bins)
    int32_t count = 0;   // positions from `first` on whose bin lies inside; 0 or less: none
};

// The bin that position 0 lines up with before tap 0; the division truncates toward zero.
inline int32_t frequencyOrigin(int32_t kernelFreq, int32_t stride) { return -((kernelFreq - stride) / 2); }

inline int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One run per tap for `positions` strided positions over `bins` bins.
inline std::vector<TapRun> tapRuns(int32_t kernelFreq, int32_t stride, int32_t positions, int32_t bins) {
    std::vector<TapRun> runs(static_cast<size_t>(kernelFreq));
    const int64_t origin = frequencyOrigin(kernelFreq, stride);
    for (int32_t j = 0; j < kernelFreq; ++j) {
        const int64_t start = origin + j;
        const int64_t offset = floorDiv(start, stride);
        const int64_t first = std::max<int64_t>(0, -floorDiv(start, stride));  // ceil(-start / stride)
        const int64_t last = std::min<int64_t>(positions - 1, floorDiv(bins - 1 - start, stride));
        runs[static_cast<size_t>(j)] = TapRun{static_cast<int32_t>(start - offset * stride),
                                              static_cast<int32_t>(offset), static_cast<int32_t>(first),
                                              static_cast<int32_t>(std::max<int64_t>(0, last - first + 1))};
    }
    return runs;
}

}  // namespace tarvo
