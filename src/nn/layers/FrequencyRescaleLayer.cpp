#include "nn/layers/FrequencyRescaleLayer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/VectorArithmetic.h"
#include "nn/LayerRegistry.h"
#include "nn/ModelLimits.h"
#include "nn/ReadTensor.h"

namespace tarvo {

namespace {

int32_t tapCountOf(const Tensor& weights) {
    return weights.shape.empty() ? 0 : weights.shape[0];
}

template <typename Entry>
Entry readEntry(const InputStreamPtr& stream, int32_t version) {
    Entry entry;
    entry.firstBin = stream->readInt16();
    entry.weights = readTensor(stream, version);
    if (entry.firstBin < 0) throw std::invalid_argument("FrequencyRescaleLayer: negative first bin");
    // A run without taps has no first weight for its output row.
    if (tapCountOf(entry.weights) < 1 || entry.weights.values() == nullptr)
        throw std::invalid_argument("FrequencyRescaleLayer: an entry without taps");
    return entry;
}

}  // namespace

template <typename T>
FrequencyRescaleLayer<T>::FrequencyRescaleLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version)
    : BaseLayer<T>(layers, stream) {
    const int32_t count = stream->readInt16();
    if (count < 0) throw std::length_error("vector too long");
    std::vector<Entry> readEntries(static_cast<size_t>(count));
    for (Entry& entry : readEntries) entry = readEntry<Entry>(stream, version);
    buildTables(std::move(readEntries));
}

template <typename T>
void FrequencyRescaleLayer<T>::buildTables(std::vector<Entry> readEntries) {
    numOutputBins = static_cast<int32_t>(readEntries.size());
    rowsNeeded = 0;
    int64_t total = 0;
    for (const Entry& entry : readEntries) {
        firstBins.push_back(entry.firstBin);
        tapCounts.push_back(tapCountOf(entry.weights));
        total += tapCounts.back();
        // At most 32767 + kMaxTensorElements, inside 32 bits.
        rowsNeeded = std::max(rowsNeeded, entry.firstBin + tapCounts.back());
    }
    if (total > kMaxTensorElements) throw std::length_error("FrequencyRescaleLayer: too many taps");
    packedTaps.setShape({static_cast<int32_t>(total)});
    float* packed = packedTaps.mutableValues();
    for (size_t k = 0; k < readEntries.size(); ++k) {
        weightPointers.push_back(packed);
        copyFloats(readEntries[k].weights.values(), packed, tapCounts[k]);
        packed += tapCounts[k];
    }
}

template <typename T>
bool FrequencyRescaleLayer<T>::process(const Tensor& input, const BaseLayer<T>*) {
    const FrameShape shape = frameShapeOf(input, "FrequencyRescaleLayer");
    output.setShape({shape.frames, numOutputBins, shape.columns});
    output.makeUnique();
    if (shape.frames < 1 || shape.columns < 1) return this->emit(output);
    if (shape.rows < rowsNeeded) throw std::invalid_argument("FrequencyRescaleLayer: fewer rows than the runs need");
    const int64_t b = shape.columns;
    for (int64_t t = 0; t < shape.frames; ++t) {
        const float* frame = input.values() + t * shape.rows * b;
        float* out = output.data->values + t * numOutputBins * b;
        for (int32_t k = 0; k < numOutputBins; ++k, out += b) {
            const float* run = frame + firstBins[k] * b;
            const float* w = weightPointers[k];
            multiplyConstant(run, w[0], out, shape.columns);
            for (int32_t j = 1; j < tapCounts[k]; ++j) addProductConstant(run + j * b, w[j], out, shape.columns);
        }
    }
    return this->emit(output);
}

namespace {

// A tap reads a row of every channel; an output row's taps read a run of rows, which starts wherever it lies
// in the frame. How far those come from follows what the taps read, at most the whole frame: once that is
// past a core's caches each row streams in from the last-level cache or memory, and each run's start waits
// on a line (BM_CostCalibration/WorkingSet/RescaleTaps...: 127 taps a row of 256 channels measured 0.4 of a
// count that waited at every tap).
int64_t farTapsCost(int64_t taps, int64_t runs, const FrameFlow& in) {
    const int64_t rowsRead = cappedProduct(std::min<int64_t>(taps, in.rows), in.columns);
    const double row = static_cast<double>(in.columns) *
                       (readLevelCost(ReadPattern::streamed, rowsRead) - static_cast<double>(kCachedReadCost));
    return cappedSum(cappedScale(runs, lineWaitCost(rowsRead)), cappedScale(taps, row));
}

}  // namespace

// Every output row adds its run of taps over every channel, reading its taps, first bin, count and pointer in
// order. The taps sit packed, with a first bin, a count and a pointer for each row.
template <typename T>
FrameFlow FrequencyRescaleLayer<T>::flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const {
    if (inputs.empty() || !inputs.front().passes()) return {};
    const FrameFlow& in = inputs.front();
    if (in.rows < rowsNeeded) return {};
    int64_t taps = 0, runs = 0;
    for (int32_t count : tapCounts) {
        taps = cappedSum(taps, count);
        runs += count > 0 ? 1 : 0;
    }
    const FrameFlow out{numOutputBins, in.columns};
    // Each tap is a vector call over the channels, whatever their number.
    cost.perFrameIn.addWork(cappedProduct(taps, cappedSum(in.columns, kVectorCallCost)));
    const int64_t tables = cappedSum(taps, cappedProduct(numOutputBins, 4));
    cost.perFrameIn.addReads(tables, ReadPattern::streamed);
    cost.perFrameIn.addWork(farTapsCost(taps, runs, in));
    addFramePasses(cost.perFrameIn, out, 1);
    cost.addState(tables);
    return out.passes() ? out : FrameFlow{};
}

template <typename T>
void FrequencyRescaleLayer<T>::prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) {
    if (!inputs.empty()) prepareFrames(output, timing.together, numOutputBins, inputs.front().columns);
}

template class FrequencyRescaleLayer<float>;

namespace {
[[maybe_unused]] const bool registered =
    registerLayerFactory(LayerType::FrequencyRescale, makeLayer<FrequencyRescaleLayer<float>>);
}  // namespace

}  // namespace tarvo
