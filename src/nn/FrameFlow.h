#pragma once

#include <algorithm>
#include <cstdint>

// What one model input frame sets moving through a layer graph, worked out at load from the record shapes
// alone, so that a file whose frames would cost without bound is refused before anything runs.
namespace tarvo {

// Counts saturate here: anything this large is refused anyway, and no product of two of them overflows.
inline constexpr int64_t kFlowCountCap = int64_t{1} << 40;

inline int64_t cappedSum(int64_t a, int64_t b) { return std::min(a + b, kFlowCountCap); }

inline int64_t cappedProduct(int64_t a, int64_t b) {
    a = std::clamp<int64_t>(a, 0, kFlowCountCap);
    b = std::clamp<int64_t>(b, 0, kFlowCountCap);
    return b != 0 && a > kFlowCountCap / b ? kFlowCountCap : a * b;
}

template <typename... Rest>
int64_t cappedProduct(int64_t a, int64_t b, Rest... rest) {
    return cappedProduct(cappedProduct(a, b), static_cast<int64_t>(rest)...);
}

// Frames that reach a layer per model input frame, and their shape [rows][columns]. `frames` bounds the
// frames of any one push and so their total over any run of pushes; 0 when nothing gets through (a
// branch silenced, or frames the layer refuses).
struct FrameFlow {
    int64_t frames = 0;
    int32_t rows = 0;
    int32_t columns = 0;

    int64_t values() const { return int64_t{rows} * columns; }
    bool passes() const { return frames > 0 && rows > 0 && columns > 0; }
};

// Work (multiply-adds and values moved) and memory (floats held at once) per model input frame.
struct FlowCost {
    int64_t work = 0;
    int64_t memory = 0;

    void addWork(int64_t amount) { work = cappedSum(work, amount); }
    void addMemory(int64_t amount) { memory = cappedSum(memory, amount); }
};

// A frame's fixed cost (a call, a tensor handed on) in values moved, so that many tiny frames still count.
inline constexpr int64_t kFrameOverhead = 64;

// `passes` passes over every frame of a flow, each frame kept in a block of its own until the push ends.
inline void addFramePasses(FlowCost& cost, const FrameFlow& flow, int64_t passes) {
    cost.addWork(cappedProduct(flow.frames, cappedSum(cappedProduct(flow.values(), passes), kFrameOverhead)));
    cost.addMemory(cappedProduct(flow.frames, flow.values()));
}

// Frames on a time grid of `stride` among `frames` consecutive ones, at most.
inline int64_t framesOnGrid(int64_t frames, int32_t stride) { return (frames + stride - 1) / std::max(stride, 1); }

}  // namespace tarvo
