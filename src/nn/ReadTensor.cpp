#include "nn/ReadTensor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "nn/ModelFileFormat.h"
#include "nn/ModelLimits.h"
#include "nn/ModelStream.h"

namespace tarvo {

float halfToFloat(uint16_t word) {
    const int sign = (word >> 15) & 1;
    const int exponent = (word >> 10) & 0x1F;
    const int mantissa = word & 0x3FF;
    const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                          : std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, exponent - 15);
    return sign ? -magnitude : magnitude;
}

Tensor readTensor(const InputStreamPtr& stream, int32_t version) {
    int32_t storage = static_cast<int32_t>(TensorStorage::Float32);
    if (version >= kVersionTensorStorage) storage = static_cast<uint8_t>(stream->readInt8());
    const int32_t rank = stream->readInt8();
    if (rank < 0) throw std::length_error("vector too long");
    requireBytesLeft(*stream, int64_t{rank} * 4);
    Tensor tensor;
    tensor.shape.resize(static_cast<size_t>(rank));
    for (int32_t& dimension : tensor.shape) {
        dimension = stream->readInt32();
        if (dimension < 0) throw std::invalid_argument("tensor record with a negative dimension");
    }
    if (rank == 0) return tensor;
    int64_t count = 1;
    for (int32_t dimension : tensor.shape) count = std::min<int64_t>(count * dimension, int64_t{kMaxTensorElements} + 1);
    if (count < 1) return tensor;
    if (count > kMaxTensorElements) throw std::length_error("tensor record too large");
    if (storage != static_cast<int32_t>(TensorStorage::Float32) && storage != static_cast<int32_t>(TensorStorage::Float16))
        throw std::invalid_argument("tensor record with an unknown storage type");
    const int32_t elements = static_cast<int32_t>(count);
    const int32_t elementBytes = storage == static_cast<int32_t>(TensorStorage::Float32) ? 4 : 2;
    requireBytesLeft(*stream, int64_t{elements} * elementBytes);
    tensor.data = SharedBlock<TensorData<float>>::make(elements);
    if (elementBytes == 4) {
        stream->read(tensor.data->values, elements * 4);
        return tensor;
    }
    std::vector<uint16_t> words(static_cast<size_t>(elements), 0);
    stream->read(words.data(), elements * 2);
    for (int32_t i = 0; i < elements; ++i) tensor.data->values[i] = halfToFloat(words[static_cast<size_t>(i)]);
    return tensor;
}

}  // namespace tarvo
