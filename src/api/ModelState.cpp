#include "api/ModelState.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/FileStream.h"
#include "core/VectorArithmetic.h"

bool ModelState::load(const std::string& path) {
    auto file = std::make_shared<tarvo::FileStream>();
    if (!file->open(path, tarvo::FileAccess::read, tarvo::FileOpenMode::openExisting)) return false;
    if (!model.read(file)) return false;
    // Room for the shapes a push sets, so that no push allocates them.
    input_.shape.reserve(3);
    result.shape.reserve(3);
    return true;
}

void ModelState::addTensor(const float* data, int numDims, const int* shape) {
    if (numDims < 0) throw std::length_error("vector too long");
    // The graph works on [frames, rows, columns]; anything else would be misread by every layer.
    if (numDims != 3 || shape[0] < 1 || shape[1] < 1 || shape[2] < 1)
        throw std::invalid_argument("tarvoAddTensor: the shape must have three positive dimensions");
    model.checkPush(shape[0], shape[1], shape[2]);
    // A fresh block every call: the graph may keep the one it was given.
    input_.data = nullptr;
    input_.setShape({shape[0], shape[1], shape[2]});
    tarvo::copyFloats(data, input_.mutableValues(), input_.numElements());
    model.inputLayer->process(input_, nullptr);
    input_.data = nullptr;  // the graph's own references decide when the block goes back
    model.outputLayer->takeResultInto(result);
}
