#pragma once
// Helpers for tests that load models written by the test writer and push frames through them.

#include <memory>
#include <vector>

#include "MemoryInputStream.h"
#include "ModelFileWriter.h"
#include "core/Tensor.h"
#include "nn/NeuralModel.h"

namespace tarvo::test {

// Reads a model from the writer's bytes; the bool is NeuralModel::read's result.
inline bool readModel(NeuralModel<float>& model, const ModelFile& file) {
    return model.read(std::make_shared<MemoryInputStream>(file.bytes()));
}

inline Tensor makeTensor(std::vector<int32_t> shape, const std::vector<float>& values) {
    Tensor tensor(std::move(shape));
    float* out = tensor.mutableValues();
    for (size_t i = 0; i < values.size(); ++i) out[i] = values[i];
    return tensor;
}

// One push through the model's graph and the collected result (empty while the model holds frames back).
inline Tensor push(NeuralModel<float>& model, const Tensor& input) {
    model.inputLayer->process(input, nullptr);
    return model.outputLayer->takeResult();
}

inline std::vector<float> valuesOf(const Tensor& tensor) {
    const float* values = tensor.values();
    return values ? std::vector<float>(values, values + tensor.numElements()) : std::vector<float>{};
}

}  // namespace tarvo::test
