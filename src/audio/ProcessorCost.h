#pragma once

#include <cstdint>

#include "nn/FrameFlow.h"
#include "nn/GraphFlow.h"

// What a frame processor's own stages spend on every frame, in the units of FrameFlow.h, at the sizes it
// really runs (after rate scaling): the model's count covers its graph at the header's sizes only, and a
// processor at a rate far above the header's runs transforms, shaping and mixing far larger than the file.
namespace tarvo {

// A real transform of N points in one direction, per N log2 N: about 12 units alone whatever N (BM_FftTarvo
// against the convolution yardstick: 11.6 at 256 points, 12.2 at 2^17, 13.3 at 2^20, far past the caches),
// about 16 inside the engine, whose windows and spectra share the caches with it.
inline constexpr int64_t kTransformCost = 16;
// One bin of one channel of a mask shaped at the costliest shaping (a complex mask, shaping above 0): a
// magnitude, a phase, a power and a cosine, then back through a cosine and a sine. About 11 ns a bin, held
// by the transcendental functions whatever the spectrum's size (Processor/Busses...Shaped at 4,096 points
// and Processor/Channels...Shaped at 2^20 both come within 1.5 of the yardstick at this cost).
inline constexpr int64_t kMaskShapingBinCost = 1280;
// Past the blocks the block caches recycle, shaping's temporaries come fresh from the system each frame and
// their pages fault in as they are first written: up to this a bin, rising with the spectrum's size from the
// largest recycled block to twice it (Processor/ChannelsFft1048576Hop262144Busses4Ch2Shaped).
inline constexpr int64_t kFreshMaskShapingBinCost = 4096;
// A block made and freed for a stage's frame (a spectrum, a bus, a temporary of the mixing), with the calls.
inline constexpr int64_t kStageBlockCost = kFrameOverhead;
// A model's frame handed to its worker and its results handed back: the task queued, the worker woken from
// its sleep, the caller woken by the result (or watching for it, where cores are to spare), and both going
// back to sleep. Whatever the model: 30 us of CPU a model a frame on a quiet machine, 55 to 120 us on a busy
// one, where a tiny model's own frame takes a few microseconds (Processor/Separator...).
inline constexpr int64_t kWorkerHandOffCost = int64_t{1} << 22;

// The sizes and channel counts a processor runs at.
struct StageShape {
    int32_t fftSize = 0;
    int32_t frameSize = 0;
    int32_t hopSize = 0;
    int32_t inputChannels = 1;   // the host's
    int32_t outputChannels = 1;
    int32_t modelInputChannels = 1;
    int32_t modelOutputChannels = 1;  // per bus
    bool masks = true;  // the busses are masks: shaped, and the mix multiplies the input

    int64_t bins() const { return int64_t{fftSize} / 2 + 1; }
};

// What one model brings to the processor besides its graph.
struct ModelStages {
    int32_t busses = 1;
    int64_t resultColumns = 0;  // columns of the result frames of one push, summed
    int64_t burst = 1;          // result frames in one push, at most
    int64_t countedBins = 0;    // bins its own count unpacks each result column into
    int32_t historyLength = 1;  // input spectra it keeps
    int64_t waitingFloats = 0;  // its busses' waiting queues at the processor's FFT size
    bool onWorker = false;      // runs on a worker of its own, which each frame is handed to and back from
};

// One transform of `channels` channels of `fft` points, in either direction.
int64_t transformWork(int32_t fft, int32_t channels);
// The host's block queued and cut into a frame, windowed, padded, transformed and adapted to the models'
// channels: once a frame, whatever the models.
FrameCost analysisCost(const StageShape& shape);
// An output spectrum: the residual made and shaped, the mix into the input, the inverse transform, the
// crop and window, the overlap-add and the hop handed to the host.
FrameCost synthesisCost(const StageShape& shape);
// A result frame's unpacking past the bins the model's own count unpacks it into.
FrameCost unpackingCost(const StageShape& shape, const ModelStages& model);
// One bus of one result frame: copied into its queue, adapted to the host's channels, shaped, weighed and
// summed into the mix and the residual (what it makes is freed bus by bus: see stageStateFloats).
int64_t busWork(const StageShape& shape);
// Floats the stages keep whatever the frames: windows, scratch, the transform's plan and work buffer, what
// mixing a spectrum makes and frees, the model's history of spectra at the processor's size, and the
// waiting queues.
int64_t stageStateFloats(const StageShape& shape, const ModelStages& model, int64_t inputWaitingFloats);

// A model's own cost per model frame plus, per processor frame, the shared stages and those it brings, and
// its worker's hand-off when it runs on one; a processor runs one model frame per processor frame.
ModelCost processorFrameCost(const ModelCost& modelCost, const StageShape& shape, const ModelStages& model,
                             int64_t inputWaitingFloats);
// Whether that cost stays within the bounds of ModelLimits.h at `framesPerSecond` processor frames.
bool processorCostWithinLimits(const ModelCost& cost, double framesPerSecond);

}  // namespace tarvo
