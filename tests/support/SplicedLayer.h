#pragma once
// For tests that need a model to do what no small model file does: a layer put between a loaded model's
// input and output, running the test's own body on every frame.

#include <functional>
#include <memory>
#include <utility>

#include "core/Tensor.h"
#include "nn/BaseLayer.h"
#include "nn/NeuralModel.h"

namespace tarvo::test {

class TestLayer : public BaseLayer<float> {
public:
    explicit TestLayer(std::function<bool(TestLayer&, const Tensor&)> body) : body_(std::move(body)) {}
    bool process(const Tensor& input, const BaseLayer<float>*) override { return body_(*this, input); }
    // The test's body is taken as a pass over each frame, handing on its shape.
    FrameFlow flow(const std::vector<FrameFlow>& inputs, FlowCost& cost) const override {
        if (inputs.empty() || !inputs.front().passes()) return {};
        addFramePasses(cost.perFrameIn, inputs.front(), 1);
        return inputs.front();
    }

private:
    std::function<bool(TestLayer&, const Tensor&)> body_;
};

// The model's input then feeds the layer alone, and the layer the model's output.
inline void splice(NeuralModel<float>& model, std::function<bool(TestLayer&, const Tensor&)> body) {
    auto layer = std::make_shared<TestLayer>(std::move(body));
    model.inputLayer->consumers = {layer.get()};
    layer->consumers = {model.outputLayer.get()};
    model.layers["spliced"] = layer;
}

}  // namespace tarvo::test
