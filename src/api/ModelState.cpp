#include "api/ModelState.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/FileStream.h"
#include "core/VectorArithmetic.h"

bool ModelState::load(const std::string& path) {
    auto file = std::make_shared<tarvo::FileStream>();
    if (!file->open(path, tarvo::FileAccess::read, tarvo::FileOpenMode::openExisting)) return false;
    return model.read(file);
}

void ModelState::addTensor(const float* data, int numDims, const int* shape) {
    if (numDims < 0) throw std::length_error("vector too long");
    std::vector<int32_t> dimensions(shape, shape + numDims);
    // The graph works on [frames, rows, columns]; anything else would be misread by every layer.
    if (dimensions.size() != 3 || dimensions[0] < 1 || dimensions[1] < 1 || dimensions[2] < 1)
        throw std::invalid_argument("tarvoAddTensor: the shape must have three positive dimensions");
    tarvo::Tensor input(std::move(dimensions));
    tarvo::copyFloats(data, input.mutableValues(), input.numElements());
    model.inputLayer->process(input, nullptr);
    result = model.outputLayer->takeResult();
}
