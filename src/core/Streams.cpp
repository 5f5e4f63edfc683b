#include "core/Streams.h"

#include <bit>
#include <stdexcept>

namespace tarvo {

uint64_t BinaryInputStream::readLittleEndian(int32_t byteCount) {
    unsigned char bytes[8] = {};
    read(bytes, byteCount);
    uint64_t value = 0;
    for (int32_t i = byteCount - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

int8_t BinaryInputStream::readInt8() { return static_cast<int8_t>(readLittleEndian(1)); }

int16_t BinaryInputStream::readInt16() { return static_cast<int16_t>(readLittleEndian(2)); }

int32_t BinaryInputStream::readInt32() { return static_cast<int32_t>(readLittleEndian(4)); }

float BinaryInputStream::readFloat() { return std::bit_cast<float>(static_cast<uint32_t>(readLittleEndian(4))); }

double BinaryInputStream::readDouble() { return std::bit_cast<double>(readLittleEndian(8)); }

std::string BinaryInputStream::readString() {
    const int32_t length = readInt32();
    if (length < 0) throw std::length_error("vector too long");
    if (length == 0) {
        read(nullptr, 0);
        return {};
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    read(bytes.data(), length);
    return bytes;
}

}  // namespace tarvo
