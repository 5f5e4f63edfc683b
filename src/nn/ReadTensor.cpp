/*
 * Reads one tensor record. Newer files add a storage byte; every file then gives a rank and its
 * dimensions, then the element data. Before anything is allocated, the element count is capped at
 * kMaxTensorElements and the remaining bytes are checked against it. 32-bit floats are read
 * straight into the data, and 16-bit halves are converted chunk by chunk.
 */
#include "nn/ReadTensor.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "nn/ModelFileFormat.h"
#include "nn/ModelLimits.h"
#include "nn/ModelStream.h"
#include "platform/HalfFloats.h"

namespace tarvo {

namespace {

// 8 KiB of words and 16 KiB of floats: both stay in the first-level cache while a chunk converts.
constexpr int32_t kFloat16ChunkWords = 4096;

}  // namespace

// Converts a single half-precision word through the same platform routine the chunked reader uses.
float halfToFloat(uint16_t word) {
    float value = 0.0f;
    platform::halfsToFloats(&word, &value, 1);
    return value;
}

Tensor readTensor(const InputStreamPtr& stream, int32_t version) {
    int32_t storage = static_cast<int32_t>(TensorStorage::Float32);
    // Casting through uint8_t maps the byte to 0..255, and any value other than the two known
    // storages is rejected further down.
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
    // Each step caps the product at kMaxTensorElements + 1, so the running product never overflows
    // int64 and an oversized shape still fails at the next check.
    for (int32_t dimension : tensor.shape) count = std::min<int64_t>(count * dimension, int64_t{kMaxTensorElements} + 1);
    // A zero dimension leaves the tensor with its shape but no data block.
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
    // A chunk at a time through a small buffer, so a huge record never needs a second copy of itself.
    std::array<uint16_t, kFloat16ChunkWords> words{};
    // For example, 10000 elements are converted in chunks of 4096, 4096 and 1808.
    for (int32_t done = 0; done < elements; done += kFloat16ChunkWords) {
        const int32_t chunk = std::min(elements - done, kFloat16ChunkWords);
        stream->read(words.data(), chunk * 2);
        platform::halfsToFloats(words.data(), tensor.data->values + done, chunk);
    }
    return tensor;
}

}  // namespace tarvo
