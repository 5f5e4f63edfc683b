#include "audio/ProcessorCost.h"

#include <algorithm>
#include <cmath>

#include "core/FourierTransform.h"
#include "nn/ModelLimits.h"

namespace tarvo {

namespace {

// `passes` element-wise passes over `floats` floats.
int64_t passWork(int64_t floats, int64_t passes) { return cappedProduct(floats, passes, kValuePassCost); }

// Floats of a spectrum of `channels` channels at the processor's size.
int64_t spectrumFloats(const StageShape& shape, int64_t channels) { return cappedProduct(channels, shape.bins(), 2); }

// Adapting a spectrum's channels: the sum of the channels, its scaling and the copies; nothing when they agree.
int64_t adaptWork(const StageShape& shape, int32_t from, int32_t to) {
    if (from == to) return 0;
    return passWork(spectrumFloats(shape, 1), int64_t{from} + 1 + to);
}

// Shaping a spectrum of the host's output channels, bin by bin.
int64_t shapingWork(const StageShape& shape) {
    const double fresh = freshBlockShare(spectrumFloats(shape, shape.outputChannels));
    const double perBin = static_cast<double>(kMaskShapingBinCost) +
                          static_cast<double>(kFreshMaskShapingBinCost - kMaskShapingBinCost) * fresh;
    return cappedScale(cappedProduct(shape.outputChannels, shape.bins()), perBin);
}

}  // namespace

int64_t transformWork(int32_t fft, int32_t channels) {
    const int64_t points = std::max(fft, 2);
    const int64_t work = cappedProduct(channels, points, floorLog2(static_cast<int32_t>(points)), kTransformCost);
    return cappedSum(cappedSum(work, cappedProduct(channels, kVectorCallCost)), kStageBlockCost);
}

FrameCost analysisCost(const StageShape& shape) {
    const int64_t in = shape.inputChannels;
    FrameCost cost;
    // The host's samples copied into a block and into the queue, the frame copied out of it.
    cost.addWork(passWork(in, cappedSum(cappedProduct(shape.hopSize, 2), shape.frameSize)));
    // Zeros in front and the window over the frame.
    cost.addWork(passWork(in, shape.fftSize));
    cost.addWork(transformWork(shape.fftSize, shape.inputChannels));
    cost.addWork(adaptWork(shape, shape.inputChannels, shape.modelInputChannels));
    // The spectrum, and the one adapted to the models' channels.
    cost.addMemory(spectrumFloats(shape, shape.inputChannels));
    cost.addMemory(spectrumFloats(shape, shape.modelInputChannels));
    cost.addWork(cappedProduct(in, 4, kVectorCallCost));
    cost.addWork(cappedProduct(3, kStageBlockCost));
    return cost;
}

FrameCost synthesisCost(const StageShape& shape) {
    const int64_t out = shape.outputChannels;
    const int64_t spectrum = spectrumFloats(shape, out);
    FrameCost cost;
    cost.addWork(adaptWork(shape, shape.inputChannels, shape.outputChannels));
    if (shape.masks) {
        // Ones, ones less the busses, the residual shaped and weighed, added to the mix, the mix times the input.
        cost.addWork(passWork(spectrum, 6));
        cost.addWork(shapingWork(shape));
    } else {
        // The input less the busses, weighed, added to the mix.
        cost.addWork(passWork(spectrum, 3));
    }
    cost.addWork(transformWork(shape.fftSize, shape.outputChannels));
    // Crop and window, the overlap-add, the hop joined, queued for the host and copied out to it.
    cost.addWork(passWork(out, cappedSum(shape.frameSize, cappedProduct(shape.hopSize, 5))));
    // Kept until the push ends: the mixed spectrum, its windowed frame and its hop.
    cost.addMemory(spectrum);
    cost.addMemory(cappedProduct(out, cappedSum(shape.frameSize, shape.hopSize)));
    cost.addWork(cappedProduct(out, 12, kVectorCallCost));
    cost.addWork(cappedProduct(10, kStageBlockCost));
    return cost;
}

FrameCost unpackingCost(const StageShape& shape, const ModelStages& model) {
    FrameCost cost;
    const int64_t extraBins = std::max<int64_t>(shape.bins() - model.countedBins, 0);
    const int64_t columns = ceilDivide(model.resultColumns, std::max<int64_t>(model.burst, 1));
    const int64_t floats = cappedProduct(columns, extraBins, 2);
    cost.addWork(cappedProduct(floats, kSpectrumValueCost));
    cost.addMemory(floats);
    return cost;
}

int64_t busWork(const StageShape& shape) {
    const int64_t spectrum = spectrumFloats(shape, shape.outputChannels);
    int64_t work = passWork(spectrumFloats(shape, shape.modelOutputChannels), 1);  // into its queue
    work = cappedSum(work, adaptWork(shape, shape.modelOutputChannels, shape.outputChannels));
    if (shape.masks) work = cappedSum(work, shapingWork(shape));
    // Weighed by its gain, added to the sum and to the mix.
    work = cappedSum(work, passWork(spectrum, 3));
    work = cappedSum(work, cappedProduct(shape.outputChannels, 8, kVectorCallCost));
    return cappedSum(work, cappedProduct(6, kStageBlockCost));
}

int64_t stageStateFloats(const StageShape& shape, const ModelStages& model, int64_t inputWaitingFloats) {
    const int64_t in = shape.inputChannels, out = shape.outputChannels;
    // Both windows, the frame and padded scratch, the input queue's frame, the pending output frames.
    int64_t floats = cappedProduct(shape.frameSize, cappedSum(cappedProduct(in, 2), cappedProduct(out, 3)));
    floats = cappedSum(floats, cappedProduct(in, shape.fftSize));
    // The transform's plan and work buffer.
    floats = cappedSum(floats, cappedProduct(shape.fftSize, 3));
    // What mixing a spectrum makes and frees: the sum, ones, a bus adapted, weighed and shaped (magnitudes,
    // phases and the shaped form), the residual, the input adapted; the inverse transform's result.
    floats = cappedSum(floats, cappedProduct(spectrumFloats(shape, out), 10));
    floats = cappedSum(floats, cappedProduct(out, int64_t{shape.fftSize} + 2));
    // The spectra the model looks back over, and the one held after the workers let go of it.
    floats = cappedSum(floats, cappedProduct(int64_t{model.historyLength} + 1, spectrumFloats(shape, shape.modelInputChannels)));
    floats = cappedSum(floats, inputWaitingFloats);
    return cappedSum(floats, model.waitingFloats);
}

ModelCost processorFrameCost(const ModelCost& modelCost, const StageShape& shape, const ModelStages& model,
                             int64_t inputWaitingFloats) {
    ModelCost cost = modelCost;
    FrameCost shared = analysisCost(shape);
    if (model.onWorker) shared.addWork(kWorkerHandOffCost);
    cost.addFrames(shared, 1.0, 1);
    // Results come one a frame on average and `burst` in one push; each is unpacked, queued on its busses and
    // mixed into an output spectrum.
    FrameCost result = unpackingCost(shape, model);
    result.addWork(cappedProduct(busWork(shape), model.busses));
    const FrameCost synthesis = synthesisCost(shape);
    result.addWork(synthesis.work);
    result.addMemory(synthesis.memory);
    cost.addFrames(result, 1.0, std::max<int64_t>(model.burst, 1));
    cost.memory = cappedSum(cost.memory, stageStateFloats(shape, model, inputWaitingFloats));
    return cost;
}

bool processorCostWithinLimits(const ModelCost& cost, double framesPerSecond) {
    if (!(std::isfinite(framesPerSecond) && framesPerSecond > 0.0)) return false;
    const int64_t workPerFrame = cappedScale(kMaxWorkPerSecond, 1.0 / framesPerSecond);
    return cost.work <= workPerFrame && cost.pushWork <= kMaxPushWork && cost.memory <= kMaxFrameMemory;
}

}  // namespace tarvo
