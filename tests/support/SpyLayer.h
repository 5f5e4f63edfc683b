#pragma once
// For unit tests: a consumer layer that records every call it gets.

#include <string>
#include <vector>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"

namespace tarvo::test {

class SpyLayer : public BaseLayer<float> {
public:
    bool process(const Tensor& input, const BaseLayer<float>*) override {
        frames.push_back(input);  // shares the frame's block, so a later change to it shows
        events += 'E';
        return answers.empty() ? false : answers[(frames.size() - 1) % answers.size()];
    }
    void flush() override {
        events += 'F';
        ++flushes;
    }
    int latencyFrames(int scale) override {
        askedScale = scale;
        return latencyPerScale * scale;
    }
    // It keeps every frame it is handed.
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override {
        if (inputs.empty() || !inputs.front().passes()) return {};
        addFramePasses(cost.perFrameIn, inputs.front(), 1);
        return inputs.front();
    }

    std::vector<Tensor> frames;
    std::string events;        // one letter per call: E a frame, F a flush
    int flushes = 0;
    std::vector<bool> answers;  // what process returns, cycled; empty: always false
    int latencyPerScale = 0;
    int askedScale = -1;
};

}  // namespace tarvo::test
