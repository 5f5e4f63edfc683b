#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/BlockSizeClasses.h"

// What model input frames set moving through a layer graph, worked out at load from the record shapes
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

// A count scaled by a factor that need not be whole (a frame rate), rounded up, saturating.
inline int64_t cappedScale(int64_t count, double factor) {
    const double scaled = static_cast<double>(std::clamp<int64_t>(count, 0, kFlowCountCap)) * factor;
    return scaled >= static_cast<double>(kFlowCountCap) ? kFlowCountCap : static_cast<int64_t>(scaled + 0.999999);
}

// A number of frames worked out in floating point, rounded up (a hair below a whole number counts as it),
// saturating.
inline int64_t wholeFrames(double frames) {
    const double whole = std::ceil(frames - 1e-9);
    if (!(whole > 0.0)) return 0;
    return whole >= static_cast<double>(kFlowCountCap) ? kFlowCountCap : static_cast<int64_t>(whole);
}

inline int64_t ceilDivide(int64_t count, int64_t divisor) { return (count + divisor - 1) / std::max<int64_t>(divisor, 1); }

// The shape [rows][columns] of the frames that reach a layer; 0 when none gets through (a branch the
// header's frames are refused on).
struct FrameFlow {
    int32_t rows = 0;
    int32_t columns = 0;

    int64_t values() const { return int64_t{rows} * columns; }
    bool passes() const { return rows > 0 && columns > 0; }
};

// How a layer reads what it keeps from frame to frame (weights, rings, histories, tables), which sets what a
// float costs at each distance from the core (see readLevelCost).
enum class ReadPattern : uint8_t {
    scattered,  // runs spread over many planes or slots, each fetched as the kernels reach it
    inOrder,    // one run the prefetchers follow, beside the kernels' multiply-adds (packed or dense weights)
    streamed,   // one run read on its own, a multiply-add or two a float (a pre-norm's ring and weights)
};
inline constexpr size_t kReadPatterns = 3;

// Work (multiply-adds and values moved) and floats of the frames made, for one frame, and the floats of what
// the layer keeps that the frame reads, by pattern. What those reads cost waits until the whole graph is
// walked: how far they come from depends on everything a model frame reads.
struct FrameCost {
    int64_t work = 0;
    int64_t memory = 0;
    std::array<int64_t, kReadPatterns> reads{};
    std::array<int64_t, kReadPatterns> runs{};  // the separate runs those reads make

    void addWork(int64_t amount) { work = cappedSum(work, amount); }
    void addMemory(int64_t amount) { memory = cappedSum(memory, amount); }
    void addReads(int64_t floats, ReadPattern pattern) {
        const auto p = static_cast<size_t>(pattern);
        reads[p] = cappedSum(reads[p], floats);
        if (floats > 0) runs[p] = cappedSum(runs[p], 1);
    }
    int64_t readFloats() const {
        int64_t total = 0;
        for (const int64_t floats : reads) total = cappedSum(total, floats);
        return total;
    }
};

// What a layer's frames cost it: per frame that comes in and per frame that goes out (the graph's timing
// says how many of each a model frame brings), and the floats it keeps whatever the rate: its weights as
// they sit after load and its state.
struct FlowCost {
    FrameCost perFrameIn;
    FrameCost perFrameOut;
    int64_t state = 0;
    // Floats of the record's own weights as converted at load. Each took at least two bytes of the file, so
    // the file's size bounds them; every padded or packed copy a layer makes of them is state.
    int64_t weights = 0;

    void addState(int64_t amount) { state = cappedSum(state, amount); }
    void addWeights(int64_t amount) { weights = cappedSum(weights, amount); }
};

// What loading counts is calibrated against what frames measure (the calibration benchmark): a unit of work is
// about one multiply-add of the convolution kernels, which carry most of a real model's work, and every other
// term is counted at what it costs in those units.
//
// A frame handed to a layer: the call, the tensor and its block, whatever its size.
inline constexpr int64_t kFrameOverhead = 4096;
// Floats of a layer's own object, its lists and its frame's block header that handing it a frame touches,
// read like the layer's state: nothing beside kFrameOverhead while the graph's reads stay in a core's caches,
// a few lines from memory a layer in graphs of hundreds of thousands of layers
// (BM_CostCalibration/Special/FlushFanOut128KReLUsStride127).
inline constexpr int64_t kLayerVisitFloats = 128;
// A value of a frame written or copied once (an element-wise pass, a copy into a ring or a queue).
inline constexpr int64_t kValuePassCost = 16;
// A flush passing through one layer on its way to a layer that acts on it.
inline constexpr int64_t kFlushVisitCost = 192;
// A layer a flush passes looking at one of its listed consumers, to see whether any holds frames below: at
// least this, or a line of kLineFloats floats of the consumer's object read scattered (see flushCheckCost).
inline constexpr int64_t kFlushCheckCost = 64;
inline constexpr int64_t kLineFloats = 16;
// A float read once a frame: kCachedReadCost from a core's caches, kMemoryReadCost from memory, scattered
// (see readLevelCost).
inline constexpr int64_t kCachedReadCost = 1;
inline constexpr int64_t kMemoryReadCost = 32;
// A value of a spectrum packed into a model's input or unpacked from its result, bin by bin.
inline constexpr int64_t kSpectrumValueCost = 224;
// A call of a vector operation, whatever its length (BM_LayerCost/vectorCall: 420 to 950 on rows of one value).
inline constexpr int64_t kVectorCallCost = 512;
// An output bin of a convolution kernel (plain or transposed, not depthwise) beyond its lanes' multiply-adds:
// its row written and its tile started, and for each tap the tile's step to the tap's weights and input. On
// frames of a few channels these outweigh the multiply-adds (Conv and TransposedConv 3x3 and 1x1 on one and
// two channels, against the same kernels on 16 to 64).
inline constexpr int64_t kKernelBinCost = 112;
inline constexpr int64_t kKernelTapCost = 16;

inline int64_t kernelBinsCost(int64_t bins, int64_t taps) {
    return cappedProduct(bins, cappedSum(kKernelBinCost, cappedProduct(taps, kKernelTapCost)));
}

// A value through a transcendental function of the vector calls, beyond the pass that writes it
// (BM_LayerCost/exp and /log against the convolution yardstick: 230 to 320, and 290 to 500).
inline constexpr int64_t kExpCost = 256;
inline constexpr int64_t kLogCost = 384;
// Floats' worth of memory a frame's block takes beyond its values, and a frame held in a queue beyond its
// values (its block and its list node).
inline constexpr int64_t kFrameBlockFloats = 32;
inline constexpr int64_t kHeldFrameFloats = 128;
// Lines a queue's oldest frame is reached through, one after another: its list node, tensor, block and
// values, and the lines of the queue and the block caches that taking and freeing it touch. Where what the
// queue holds is past a core's caches, each is a line's wait (lineWaitCost; Special/JoinHolding1MTinyFrames).
inline constexpr int64_t kHeldFrameLines = 8;

// What a model frame reads stays in a core's caches up to kCachedFloats floats and leaves them from
// kUncachedFloats on; it stays in the last-level cache up to kSharedCachedFloats and leaves it from
// kSharedUncachedFloats on. In between, what a float costs rises in proportion, so that no shape just below a
// cache size reads at the nearer cost what costs nearly the farther one.
inline constexpr int64_t kCachedFloats = int64_t{1} << 16;
inline constexpr int64_t kUncachedFloats = int64_t{1} << 18;
inline constexpr int64_t kSharedCachedFloats = int64_t{1} << 21;
inline constexpr int64_t kSharedUncachedFloats = int64_t{1} << 23;

// Where `value` lies from `low` (0) to `high` (1), in proportion between them.
inline double shareBetween(int64_t value, int64_t low, int64_t high) {
    return std::clamp(static_cast<double>(value - low) / static_cast<double>(high - low), 0.0, 1.0);
}

// How far `floats` read a frame are from a core's caches: 0 inside them, 1 well past them.
inline double uncachedShare(int64_t floats) { return shareBetween(floats, kCachedFloats, kUncachedFloats); }

// A value passed over once a frame costs kValuePassCost, the prefetchers keeping ahead of a pass in order
// while the frame is within a few times the last-level cache (WorkingSet/RescaleTaps1R32512xC256x8: 33 MB
// frames), and up to twice that for a frame of kFarPassFloats, each line fetched from memory and written back
// (WorkingSet/RescaleTaps1R32512xC2048x8: a 1x1 convolution writing 266 MB a frame).
inline constexpr int64_t kFarPassFloats = int64_t{1} << 25;

inline int64_t passCost(int64_t values, int64_t passes) {
    const double far = shareBetween(values, kSharedUncachedFloats, kFarPassFloats);
    return cappedScale(cappedProduct(values, passes, kValuePassCost), 1.0 + far);
}

// `passes` passes over a frame, which is kept in a block of its own until the push ends.
inline void addFramePasses(FrameCost& cost, const FrameFlow& flow, int64_t passes) {
    cost.addWork(cappedSum(passCost(flow.values(), passes), kFrameOverhead));
    cost.addMemory(cappedSum(flow.values(), kFrameBlockFloats));
}

// An element-wise layer's frame: `calls` vector calls over it, each a pass, `perValue` more units a value
// (its transcendental functions), and `temps` temporaries of its size.
inline void addElementwise(FrameCost& cost, const FrameFlow& flow, int64_t calls, int64_t perValue = 0,
                           int64_t temps = 0) {
    addFramePasses(cost, flow, calls);
    cost.addWork(cappedSum(cappedProduct(calls, kVectorCallCost), cappedProduct(flow.values(), perValue)));
    cost.addMemory(cappedProduct(flow.values(), temps));
}

// An element-wise layer's flow: the frames as they came, each costing what addElementwise counts.
inline FrameFlow elementwiseFlow(const std::vector<FrameFlow>& inputs, FlowCost& cost, int64_t calls,
                                 int64_t perValue = 0, int64_t temps = 0) {
    if (inputs.empty() || !inputs.front().passes()) return {};
    addElementwise(cost.perFrameIn, inputs.front(), calls, perValue, temps);
    return inputs.front();
}

// A frame's values copied once into a layer's own state (a ring, a history).
inline void addFrameCopy(FrameCost& cost, int64_t values) {
    cost.addWork(cappedSum(cappedProduct(values, kValuePassCost), kFrameOverhead));
}

// Passes that writing a frame by frequency phase takes: runs of `run` values `stride` runs apart, each run
// a cache line of its own (16 floats) when the frame is laid out again phase after phase.
inline int64_t phasePasses(int64_t stride, int64_t run) {
    if (stride <= 1 || run <= 0) return 1;
    return std::min(stride, ceilDivide(run, 16) * 16 / run);
}

// What a float read once a frame costs in a core's caches, in the last-level cache and in memory.
struct ReadLevels {
    double core = 0.0;
    double shared = 0.0;
    double memory = 0.0;
};

// By pattern (BM_CostCalibration/WorkingSet: chains of 1x1 convolutions, pre-norms and attention on one bin,
// each layer inside a core's caches, whose frame reads from 64 KB to hundreds of MB; Dense;
// Conv/Time16R1xC1024Weights16M; the random one-row and cache-chain graphs). Weights read in order once a
// frame, a multiply-add each, wait on the core's second-level cache (Conv1x1R1xC128x4, AttentionR1xC256).
inline constexpr std::array<ReadLevels, kReadPatterns> kReadLevels{{
    {double(kCachedReadCost), 12.0, double(kMemoryReadCost)},  // scattered
    {double(kCachedReadCost), 5.5, 11.0},                      // inOrder
    {double(kCachedReadCost), 8.0, 14.0},                      // streamed
}};

// What a float read in `pattern` costs once a frame when a model frame reads `workingSet` floats in all.
inline double readLevelCost(ReadPattern pattern, int64_t workingSet) {
    const ReadLevels& levels = kReadLevels[static_cast<size_t>(pattern)];
    return levels.core + (levels.shared - levels.core) * uncachedShare(workingSet) +
           (levels.memory - levels.shared) * shareBetween(workingSet, kSharedCachedFloats, kSharedUncachedFloats);
}

// A line waited on, a dependent read nothing can fetch ahead of, when it lies among `floats` floats touched
// since it was last read: nothing beside the reads' own costs in a core's caches, about kSharedLineWait
// from the last-level cache and kMemoryLineWait from memory (BM_CostCalibration/WorkingSet/RescaleTaps...,
// Special/JoinHolding1MTinyFrames).
inline constexpr int64_t kSharedLineWait = 256;
inline constexpr int64_t kMemoryLineWait = 4096;

inline double lineWaitCost(int64_t floats) {
    return static_cast<double>(kSharedLineWait) * uncachedShare(floats) +
           static_cast<double>(kMemoryLineWait - kSharedLineWait) *
               shareBetween(floats, kSharedCachedFloats, kSharedUncachedFloats);
}

// A run the prefetchers follow (in order or streamed) starts with lines fetched one after another before they
// catch up, a page at a time: past a core's caches that start costs about kRunStartLines line waits, which
// many short runs (a chain of hundreds of small layers) pay far more often than one long run of the same
// floats (BM_CostCalibration/RandomCacheChain against /RandomOneRow, WorkingSet/Conv1x1R1xC128x500 against
// Conv/Time16R1xC1024Weights16M).
inline constexpr int64_t kRunStartLines = 24;

inline bool followedRuns(ReadPattern pattern) { return pattern != ReadPattern::scattered; }

// Work of reading `floats` floats in `pattern` once a frame when a model frame reads `workingSet` in all.
inline int64_t readCost(int64_t floats, ReadPattern pattern, int64_t workingSet) {
    return cappedScale(floats, readLevelCost(pattern, workingSet));
}

// Floats of the largest block the block caches recycle. A larger block comes fresh from the system every
// time, however little larger (a frame of 2^20 rows and a few more: Arithmetic/Add2R1048576xC1), and its
// pages fault in as they are first written.
inline constexpr int64_t kRecycledFloats = platform::sizeClassBytes(platform::kNumSizeClasses - 1) / sizeof(float);

inline double freshBlockShare(int64_t floats) { return floats > kRecycledFloats ? 1.0 : 0.0; }

// Work of laying a frame of `values` values out again as `streams` interleaved runs (a channel-major ring
// split by frequency phase): a pass while the frame stays in the caches; past them, up to a cache line a
// value once the runs outnumber the lines the caches keep open (16).
inline int64_t relayoutCost(int64_t values, int64_t streams) {
    const double extra = static_cast<double>(std::clamp<int64_t>(streams, 1, 16) - 1) * uncachedShare(values);
    return cappedScale(cappedProduct(values, kValuePassCost), 1.0 + extra);
}

// Floats that `frames` frames of `flow` take while a queue holds them.
inline int64_t heldFloats(int64_t frames, const FrameFlow& flow) {
    return cappedProduct(frames, cappedSum(flow.values(), kHeldFrameFloats));
}

// Frames per model input frame, a fraction in lowest terms; 0/1 where no frame ever comes.
struct FrameRate {
    int64_t num = 1;
    int64_t den = 1;

    bool none() const { return num == 0; }
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
    bool operator==(const FrameRate&) const = default;
    // The rate times up / down, in lowest terms; false when more than `limit` frames come per model frame.
    // A rate below one frame in `limit` model frames is taken as that: such frames cost next to nothing on
    // average, and what they cost when they do come is bounded by the burst.
    bool scaled(int64_t up, int64_t down, int64_t limit, FrameRate& out) const {
        if (num == 0) {
            out = {0, 1};
            return true;
        }
        const int64_t n = num * up, d = den * down;  // both below 2^31 times a stride below 2^7
        const int64_t common = std::gcd(n, d);
        out = {n / common, d / common};
        if (out.den > limit && out.num <= out.den / limit) out = {1, limit};
        return out.num <= limit && out.den <= limit;
    }
};

// How a layer hands on the frames of a tensor that comes in, which decides how many of a push's frames its
// blocks hold at once.
enum class FrameHandling : uint8_t {
    whole,     // as one tensor of as many frames (an element-wise layer)
    oneByOne,  // one frame at a time, each through the consumers before the next is made
    queued,    // kept until they are taken, so that a push's frames all wait together
    joined,    // each copied into its input's queue, where a push's frames wait for the other inputs'
};

// How a layer moves frames in time; the graph's frame rates and delays follow from these.
struct TimeStep {
    int32_t multiply = 1;     // frames out made from each frame in, at once (an upsampling stride)
    int32_t divide = 1;       // frames in for each frame out (a downsampling stride)
    int64_t skippedIn = 0;    // frames in taken before the first that yields a frame out
    int64_t droppedOut = 0;   // frames out made but dropped before the first one handed on
    bool silent = false;      // hands no frame on at all
    FrameHandling handling = FrameHandling::whole;
};

// Frames a layer answers with a flush: `share` of them in the long run, and all of the first `firstFrames`.
struct FlushSending {
    double share = 0.0;
    int64_t firstFrames = 0;

    bool any() const { return share > 0.0 || firstFrames > 0; }
};

// When a layer's frames come: `rate` per model frame, the k-th at model frame lead + k / rate, or up to
// `early` model frames sooner (an upsampling stride makes several at once); at most `burst` in one push of
// one model frame, of which `together` come in one tensor (depth first, a layer's block holds no more).
struct FrameTiming {
    FrameRate rate;
    double lead = 0.0;
    double early = 0.0;
    int64_t burst = 1;
    int64_t together = 1;
};

}  // namespace tarvo
