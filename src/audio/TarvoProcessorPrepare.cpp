#include <algorithm>

#include "audio/TarvoProcessor.h"
#include "core/VectorArithmetic.h"

namespace tarvo {

namespace {

// Spectra and magnitudes one mixPass holds at once besides the mix it returns: a bus, its shaped mask and its
// weighted copy, the sum, the ones the residual is taken from, the residual and its shaped mask, the input.
constexpr int64_t kMixSpectra = 8;
constexpr int64_t kMixMagnitudes = 3;

size_t preparedBurst(const NeuralModel<float>& model) {
    return static_cast<size_t>(std::clamp<int64_t>(model.outputTiming.burst, 1, kMaxPreparedNodes));
}

}  // namespace

void TarvoProcessor::prepareFrameTraffic() {
    if (frameSize <= 0 || models.empty() || !inputFormat.isSet() || !outputFormat.isSet()) return;
    // A frame mixes at most every input frame that waits.
    prepareFrames(static_cast<int32_t>(std::min<size_t>(inputFrameLimit_, kMaxPreparedNodes)));
    size_t waiting = inputFrameLimit_;
    for (const size_t limit : busFrameLimits_) waiting += limit;
    spareFrames_.reserve(std::min<size_t>(waiting, kMaxPreparedNodes), ComplexSignal32());
    poolResults_.reserve(models.size());
    modelOutputs_.resize(models.size());
    BlockBudget budget;
    for (size_t m = 0; m < models.size(); ++m) {
        modelOutputs_[m].reserve(preparedBurst(models[m]));
        models[m].prepareFrames(fftSize / 2 + 1, budget);
    }
    countFrameBlocks(budget);
    budget.reserve();
}

// What the frames hold at most, by the limits the queues keep to.
void TarvoProcessor::countFrameBlocks(BlockBudget& budget) const {
    const int32_t bins = fftSize / 2 + 1;
    const int32_t inputChannels = inputFormat.numChannels();
    const int32_t outputChannels = outputFormat.numChannels();
    const int32_t modelInputChannels = modelInputFormat.numChannels();
    const auto waiting = static_cast<int64_t>(inputFrameLimit_);
    int64_t history = 1;
    for (const NeuralModel<float>& model : models) history = std::max<int64_t>(history, model.historyLength);
    // The models' histories, and the frames held for the workers, keep the spectra the models took: the
    // input's own, or what matching the models' channels made of them.
    const int64_t kept = history + static_cast<int64_t>(heldFrames_.size()) + 1;
    const bool adapted = modelInputChannels != inputChannels;
    budget.addSignals<Complex32>(inputChannels, bins, waiting + 1 + (adapted ? 0 : kept));
    if (adapted) budget.addSignals<Complex32>(modelInputChannels, bins, kept);
    int64_t busFrames = 0;
    for (const size_t limit : busFrameLimits_) busFrames += static_cast<int64_t>(limit);
    budget.addSignals<Complex32>(modelOutputFormat.numChannels(), bins, busFrames);
    // Means of the channels, on the way to a different count.
    budget.addSignals<Complex32>(1, bins, 2);
    budget.addSignals<Complex32>(outputChannels, bins, kMixSpectra + waiting);
    budget.addSignals<float>(outputChannels, bins, kMixMagnitudes);
    // Output frames wait for the frame after them; the input and output queues fill chunks.
    budget.addSignals<float>(outputChannels, frameSize, overlapCount + waiting + 1);
    budget.addSignals<float>(inputChannels, chunkSamples(), frameSize / chunkSamples() + 3);
    budget.addSignals<float>(outputChannels, chunkSamples(), preparedOutputChunks());
}

}  // namespace tarvo
