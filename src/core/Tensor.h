#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/SharedBlock.h"

namespace tarvo {

// A 64-byte-aligned float buffer shared by tensors; contents undefined when made.
template <typename T>
class TensorData {
public:
    explicit TensorData(int32_t capacity);
    ~TensorData();
    TensorData(const TensorData&) = delete;
    TensorData& operator=(const TensorData&) = delete;

    const int32_t capacity;
    T* const values;  // null for a capacity of 0
};

// Row-major n-dimensional floats. Copies share the buffer; writers call makeUnique first.
class Tensor {
public:
    Tensor() = default;
    explicit Tensor(std::vector<int32_t> shape);

    int32_t numElements() const { return elementCount(shape); }
    // Both keep the shape's own storage, so a layer that sets the same rank every frame allocates nothing.
    void setShape(const std::vector<int32_t>& newShape);
    void setShape(std::initializer_list<int32_t> newShape);
    void makeUnique();
    void zero();

    // Product of the dimensions, 0 for an empty shape; throws std::length_error past 32 bits.
    static int32_t elementCount(std::span<const int32_t> shape);

    const float* values() const { return data ? data->values : nullptr; }
    float* mutableValues() {
        makeUnique();
        return data ? data->values : nullptr;
    }

    SharedBlock<TensorData<float>> data;
    std::vector<int32_t> shape;

private:
    void reserveFor(int32_t count);
};

extern template class TensorData<float>;

}  // namespace tarvo
