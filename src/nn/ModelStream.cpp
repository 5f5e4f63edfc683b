/*
 * Wraps a model stream so that a short read throws, and offers helpers that check a declared size
 * against the bytes remaining before anything is allocated. readModelString relies on both: an
 * int32 length prefix, checked, then that many bytes.
 */
#include "nn/ModelStream.h"

#include <stdexcept>
#include <utility>

namespace tarvo {

CheckedInputStream::CheckedInputStream(std::shared_ptr<BinaryInputStream> source) : source_(std::move(source)) {}

int32_t CheckedInputStream::read(void* buffer, int32_t count) {
    const int32_t delivered = source_.read(buffer, count);
    // A short read throws, and NeuralModel::read turns any such exception into a false load.
    if (delivered < count) throw std::runtime_error("model file ends early");
    return delivered;
}

bool CheckedInputStream::setPosition(int64_t position) { return source_.setPosition(position); }

int64_t CheckedInputStream::getPosition() { return source_.getPosition(); }

int64_t CheckedInputStream::getTotalLength() { return source_.getTotalLength(); }

int64_t bytesLeft(BinaryInputStream& stream) {
    const int64_t left = stream.getTotalLength() - stream.getPosition();
    // Clamped at zero, so a position past the end reads as no bytes left rather than a negative
    // count.
    return left > 0 ? left : 0;
}

void requireBytesLeft(BinaryInputStream& stream, int64_t numBytes) {
    if (numBytes > bytesLeft(stream)) throw std::length_error("model file too short for the size it declares");
}

std::string readModelString(BinaryInputStream& stream) {
    const int32_t length = stream.readInt32();
    if (length < 0) throw std::length_error("vector too long");
    requireBytesLeft(stream, length);
    std::string text(static_cast<size_t>(length), '\0');
    // An empty string passes nullptr with a count of zero, so no data pointer of an empty string
    // is used.
    stream.read(length > 0 ? text.data() : nullptr, length);
    return text;
}

}  // namespace tarvo
