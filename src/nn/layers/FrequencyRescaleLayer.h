#pragma once

#include <cstdint>
#include <vector>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo {

// Maps the rows of every frame to a new set of rows: output row k is a weighted sum of a run of
// consecutive input rows, one weight per tap shared by all channels.
template <typename T>
class FrequencyRescaleLayer : public BaseLayer<T> {
public:
    struct Entry {
        Tensor weights;  // the taps, as many as its first dimension
        int32_t firstBin = 0;
    };

    FrequencyRescaleLayer(LayerMap& layers, const InputStreamPtr& stream, int32_t version);

    bool process(const Tensor& input, const BaseLayer<T>* source) override;
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override;
    void prepare(const std::vector<FrameFlow>& inputs, const FrameTiming& timing) override;

    std::vector<int32_t> tapCounts;
    std::vector<int32_t> firstBins;
    // Every row's taps one after another, so that the rows read them in order instead of from a block each.
    Tensor packedTaps;
    std::vector<const float*> weightPointers;  // into packedTaps
    int32_t numOutputBins = 0;
    Tensor output;

private:
    void buildTables(std::vector<Entry> readEntries);

    int32_t rowsNeeded = 0;  // input rows that the furthest-reaching run needs
};

extern template class FrequencyRescaleLayer<float>;

}  // namespace tarvo
