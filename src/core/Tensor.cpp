/*
 * Allocates the aligned float blocks behind tensors and keeps each tensor's shape and its block in
 * step. Setting a shape reuses the block whenever its capacity is enough, and a tensor copies a
 * shared block before it is written.
 */
#include "core/Tensor.h"

#include <limits>
#include <stdexcept>

#include "core/VectorArithmetic.h"
#include "platform/Memory.h"

namespace tarvo {

namespace {

float* allocateFloats(int32_t capacity) {
    if (capacity < 0) throw std::invalid_argument("tensor: negative capacity");
    // The byte size capacity * 4 must fit in 32 bits, which allows at most 536870911 floats.
    if (capacity > std::numeric_limits<int32_t>::max() / 4) throw std::length_error("tensor: buffer too large");
    return static_cast<float*>(platform::alignedMalloc(capacity * 4));
}

}  // namespace

template <typename T>
TensorData<T>::TensorData(int32_t cap) : capacity(cap), values(allocateFloats(cap)) {}

template <typename T>
TensorData<T>::~TensorData() {
    platform::alignedFree(values);
}

template class TensorData<float>;

int32_t Tensor::elementCount(std::span<const int32_t> shape) {
    // An empty shape holds no elements, not one.
    if (shape.empty()) return 0;
    bool hasZero = false;
    for (int32_t dim : shape) {
        if (dim < 0) throw std::invalid_argument("tensor: negative dimension");
        hasZero = hasZero || dim == 0;
    }
    // A zero dimension empties the tensor however large the others are.
    if (hasZero) return 0;
    int64_t count = 1;
    for (int32_t dim : shape) {
        // Each factor and the product so far stay within 32 bits, so the product fits in 64;
        // {65536, 65536} throws.
        count *= dim;
        if (count > std::numeric_limits<int32_t>::max()) throw std::length_error("tensor: too many elements");
    }
    return static_cast<int32_t>(count);
}

Tensor::Tensor(std::vector<int32_t> newShape)
    : data(SharedBlock<TensorData<float>>::make(elementCount(newShape))), shape(std::move(newShape)) {}

void Tensor::setShape(const std::vector<int32_t>& newShape) {
    // Counted before the shape is assigned, so a shape that throws leaves the tensor unchanged.
    const int32_t count = elementCount(newShape);
    shape = newShape;
    reserveFor(count);
}

void Tensor::setShape(std::initializer_list<int32_t> newShape) {
    const int32_t count = elementCount(newShape);
    shape.assign(newShape);
    reserveFor(count);
}

void Tensor::reserveFor(int32_t count) {
    // A smaller shape keeps the larger block; a new block is not filled from the old one.
    if (data && count <= data->capacity) return;
    data = SharedBlock<TensorData<float>>::make(count);
}

void Tensor::makeUnique() {
    if (!data || data.isSoleOwner()) return;
    auto copy = SharedBlock<TensorData<float>>::make(data->capacity);
    // Copies the whole capacity, not only the elements the shape covers.
    copyFloats(data->values, copy->values, data->capacity);
    data = std::move(copy);
}

void Tensor::zero() {
    makeUnique();
    const int32_t count = numElements();
    if (count == 0) return;
    zeroFloats(data->values, count);
}

}  // namespace tarvo
