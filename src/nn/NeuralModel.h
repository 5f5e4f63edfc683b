#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/BlockBudget.h"
#include "core/Signal.h"
#include "core/Tensor.h"
#include "nn/BaseLayer.h"
#include "nn/GraphFlow.h"

namespace tarvo {

// One loaded network: its layer graph and the header values that say how spectra are packed into it and
// read back out. Copies share the layer objects (and so their state).
template <typename T>
class NeuralModel {
public:
    NeuralModel();
    NeuralModel(const NeuralModel&) = default;
    NeuralModel& operator=(const NeuralModel&) = default;
    virtual ~NeuralModel() = default;

    // Parses a whole model file from the start of the stream; false on any failure.
    bool read(const std::shared_ptr<BinaryInputStream>& stream);

    // One spectral frame in, zero or more frames of the same bin count out.
    std::vector<ComplexSignal32> processFrame(const ComplexSignal32& frame);
    // The same into `frames`, replacing what it held. Called frame after frame with the same vector, it
    // allocates no list, and the packed input and the result keep their shapes' storage too.
    void processFrameInto(const ComplexSignal32& frame, std::vector<ComplexSignal32>& frames);
    Tensor packInput(const std::vector<ComplexSignal32>& frames);
    std::vector<ComplexSignal32> unpackOutput(const Tensor& result, int numSamples);
    void unpackOutputInto(const Tensor& result, int numSamples, std::vector<ComplexSignal32>& frames);
    // Before spectra of spectrumBins bins come to processFrameInto: gives the lists a frame fills their room,
    // and counts into `budget` the blocks a frame takes besides the layers' (its packed input, its result and
    // the spectra that result unpacks into).
    void prepareFrames(int32_t spectrumBins, BlockBudget& budget);
    void reset();
    // Whether unpacking a result walks no more rows than the input packing makes; a frame processor must
    // refuse a model where it does not. The tensor road never unpacks, so the reader does not ask.
    bool unpackingFitsPackedRows() const;
    // Bins each result column unpacks into as loading counts it: the FFT size's, or every bin packed when more.
    int64_t countedUnpackBins() const { return std::max(int64_t{fftSize} / 2 + 1, int64_t{numBins} + 1); }

    LayerMap layers;
    std::shared_ptr<InputLayer<T>> inputLayer;
    std::shared_ptr<OutputLayer<T>> outputLayer;
    int32_t modelId = 0;
    double sampleRate = 0.0;
    int32_t numInputChannels = 0;
    int32_t inputPacking = 0;
    int32_t numOutputChannels = 0;
    int32_t outputPacking = 0;
    int32_t outputCount = 0;
    std::list<std::string> outputNames;
    int32_t outputMode = 0;
    int32_t fftSize = 0;
    int32_t frameSize = 0;
    int32_t hopSize = 0;
    int32_t numBins = 0;
    int32_t splitBin = 0;
    int32_t bandWidth = 1;
    int32_t latencyFrames = 0;
    bool highBandFill = true;
    int32_t historyLength = 1;
    std::list<ComplexSignal32> history;
    int32_t featureCount = 0;
    // What the model's frames cost through the graph, worked out by a successful read; the read fails
    // when it is over workPerFrameLimit(), kMaxPushWork or kMaxFrameMemory. Its memory includes objectFloats.
    ModelCost frameCost;
    // Floats the layer objects, their names and links hold, counted as the file is read: a flood of tiny
    // records fails the read once they pass kMaxFrameMemory.
    int64_t objectFloats = 0;
    // When the results come: a frame processor runs only models that give one per model frame.
    FrameTiming outputTiming;
    // Columns of the result frames of one push, summed, at most: unpacking makes a spectrum of each.
    int64_t resultColumns = 0;

    // The graph as loading followed it, for pushes of another frame shape.
    const FlowGraph& flowGraph() const { return flowGraph_; }

    // Work per model frame that keeps the model within kMaxWorkPerSecond at its own rate and hop; a header
    // without a usable rate or hop bounds only each push.
    int64_t workPerFrameLimit() const;
    // Before a tensor of [frames][rows][columns] is pushed: throws std::invalid_argument, changing nothing,
    // when a frame of that shape would cost past the bounds loading holds the header's frames to, or its
    // state would pass a layer's bounds.
    void checkPush(int32_t frames, int32_t rows, int32_t columns);

private:
    std::vector<ComplexSignal32> historyFrames_;  // the history as packInput takes it; empty between frames
    // One frame's packed input and collected result; between frames only their shapes' storage is kept.
    Tensor packed_;
    Tensor result_;
    // The graph as loading followed it, and for each frame shape pushed, the most frames in one push found
    // within the bounds: a push of fewer frames of an accepted shape needs no new analysis.
    FlowGraph flowGraph_;
    struct AcceptedShape {
        int32_t rows = 0;
        int32_t columns = 0;
        int32_t frames = 0;
    };
    std::vector<AcceptedShape> acceptedPushes_;
    std::vector<HeldFrameLimits> heldFrameLimits_;  // as the layers were last told them

    void packInputInto(const std::vector<ComplexSignal32>& frames, Tensor& packed);

    bool readFile(const std::shared_ptr<BinaryInputStream>& stream);
    bool readPacking(BinaryInputStream& stream, bool isInput);
    bool checkHeaderLimits() const;
    bool frameCostWithinLimits();
    bool costWithinLimits(const ModelCost& cost) const;
    void applyHolds(const GraphFlow& flow);
    void prepareLayers(const GraphFlow& flow);
    void refillHistory();
    int32_t packedColumns() const;
    int32_t unpackedRows(int32_t format) const;  // rows one result frame must hold for that packing
};

extern template class NeuralModel<float>;

}  // namespace tarvo
