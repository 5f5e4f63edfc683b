#pragma once

#include <string>

#include "core/Tensor.h"
#include "nn/NeuralModel.h"

// The handle behind the model family of the C interface.
struct ModelState {
    bool load(const std::string& path);
    void addTensor(const float* data, int numDims, const int* shape);

    tarvo::NeuralModel<float> model;
    tarvo::Tensor result;

private:
    tarvo::Tensor input_;  // kept from call to call so that its shape storage is reused
};
