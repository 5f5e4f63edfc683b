#pragma once

#include <cstdint>

// Bounds that a model file must keep so that loading and running it stay within sane memory and time.
// Real models sit far below every one of them; a hostile file that goes past one fails the load.
namespace tarvo {

inline constexpr int32_t kMaxTensorElements = 536870911;    // 4 bytes each must fit a signed 32-bit size
inline constexpr int64_t kMaxHistoryValues = int64_t{1} << 22;  // complex values kept as input history
inline constexpr int64_t kMaxLayerStateElements = int64_t{1} << 26;  // floats of state one layer may allocate
inline constexpr int32_t kMaxGraphDepth = 1024;             // layers on the longest path (push recursion)
// Layers and links the walks back from the layers that act on flushes take together: each such layer keeps
// a list of the layers above it, which real models keep to thousands of entries.
inline constexpr int64_t kMaxFlushReachSteps = int64_t{1} << 22;

// Frame rates inside a graph are fractions of the model's frame rate. Strides that multiply past this in
// either term make frames no real model has: one in two billion model frames, or two billion per frame.
inline constexpr int64_t kMaxRateTerm = int64_t{1} << 31;

// Frames a layer may hold from push to push beyond what the graph's frame rates and delays make it hold
// (a joining layer per input, a transposed convolution in its queue).
inline constexpr int64_t kHeldFrameSlack = 4;
// A transposed convolution whose frames come faster than the model's results take them (an upsampler alone)
// holds more every push, up to this many frames or its share of kMaxFrameMemory, whichever is less.
inline constexpr int64_t kMaxGrowingQueueFrames = 4096;
// List nodes a queue keeps ready from load for the frames one push may bring it; a larger burst takes its
// further nodes from the system once, at its first push.
inline constexpr int64_t kMaxPreparedNodes = 4096;
// Bytes of blocks a queue sees waiting for its frames at load, at most.
inline constexpr int64_t kMaxReservedFrameBytes = int64_t{16} << 20;

// What a model may cost, worked out at load from the header and the layer records (see GraphFlow.h), in the
// calibrated units of FrameFlow.h. Work per second of audio at the model's own rate and hop: what about
// eight cores do in real time on the heaviest real models; per push of one model frame, whatever the hop:
// what the README's figure for a push says, measured by the calibration sweep (strided layers fire on the
// same push now and then). Memory counts the floats held at once: every padded or packed copy of the
// weights, layer state, the frames of one push and the frames held from push to push; the weights as the
// file stores them count apart (ModelCost::weights), since the file's size bounds them.
inline constexpr int64_t kMaxWorkPerSecond = int64_t{1} << 40;
inline constexpr int64_t kMaxPushWork = int64_t{1} << 35;
inline constexpr int64_t kMaxFrameMemory = int64_t{1} << 28;

// Spectra a frame processor keeps waiting for its models: each queue holds what the models' delays make it
// hold plus this slack, and all of them together at most kMaxWaitingValues floats at the processor's own
// FFT size, or the processor is not created.
inline constexpr int64_t kQueueSlackFrames = 4;
inline constexpr int64_t kMaxWaitingValues = int64_t{1} << 27;

}  // namespace tarvo
