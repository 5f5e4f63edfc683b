/*
 * Decodes little-endian values from any byte source through its read call, and buffers a source so
 * that small reads come out of one chunk held in memory. The buffered stream serves each read from
 * the chunk until it runs out, then either refills it or, for a large remainder, reads straight
 * into the caller's buffer. Its position is chunkStart_ plus next_, asked of the source only the
 * first time it is wanted.
 */
#include "core/Streams.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tarvo {

uint64_t BinaryInputStream::readLittleEndian(int32_t byteCount) {
    // Zeroed first, so bytes a short read leaves out decode as zero.
    unsigned char bytes[8] = {};
    read(bytes, byteCount);
    uint64_t value = 0;
    // Walks from the last byte down, so bytes[0] ends lowest: 0x34 then 0x12 gives 0x1234.
    for (int32_t i = byteCount - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

int8_t BinaryInputStream::readInt8() { return static_cast<int8_t>(readLittleEndian(1)); }

int16_t BinaryInputStream::readInt16() { return static_cast<int16_t>(readLittleEndian(2)); }

int32_t BinaryInputStream::readInt32() { return static_cast<int32_t>(readLittleEndian(4)); }

// The 32 bits are reinterpreted as a float, not converted as an integer value.
float BinaryInputStream::readFloat() { return std::bit_cast<float>(static_cast<uint32_t>(readLittleEndian(4))); }

double BinaryInputStream::readDouble() { return std::bit_cast<double>(readLittleEndian(8)); }

std::string BinaryInputStream::readString() {
    const int32_t length = readInt32();
    if (length < 0) throw std::length_error("vector too long");
    if (length == 0) {
        // An empty string still makes one read call, as every other typed read does.
        read(nullptr, 0);
        return {};
    }
    // Pre-filled with zeros, so a short read leaves zeros at the end.
    std::string bytes(static_cast<size_t>(length), '\0');
    read(bytes.data(), length);
    return bytes;
}

BufferedInputStream::BufferedInputStream(std::shared_ptr<BinaryInputStream> source) : source_(std::move(source)) {}

// A null out skips the copy but still advances past the bytes, as a skip.
int32_t BufferedInputStream::takeBuffered(char* out, int32_t count) {
    const int32_t taken = std::min(count, buffered());
    if (taken > 0 && out != nullptr) std::memcpy(out, chunk_.get() + next_, static_cast<size_t>(taken));
    next_ += taken;
    return taken;
}

// The chunk after the one just used up; false when the source has no more.
bool BufferedInputStream::refill() {
    // Once the chunk is used up, the position is the byte just after it, where the new chunk
    // begins.
    chunkStart_ = getPosition();
    next_ = filled_ = 0;
    if (chunk_ == nullptr) {
        // Past the length a read finds nothing, so a small file needs no more than its own bytes.
        chunkBytes_ = static_cast<int32_t>(std::clamp<int64_t>(getTotalLength(), 1, kChunkBytes));
        // Made once and kept for the stream's life; only its first filled_ bytes are valid. An
        // empty source still gets one byte, the clamp's lower bound.
        chunk_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(chunkBytes_));
    }
    // A negative result from the source counts as nothing read.
    filled_ = std::max(source_->read(chunk_.get(), chunkBytes_), 0);
    return filled_ > 0;
}

int32_t BufferedInputStream::read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    auto* out = static_cast<char*>(buffer);
    int32_t delivered = takeBuffered(out, count);
    if (delivered == count) return delivered;
    // Reached only after the chunk is emptied: a 100 KiB read with 10 KiB buffered copies those 10
    // KiB, then reads 90 KiB directly.
    if (count - delivered >= kChunkBytes) {
        // The chunk is used up: the source stands right after it, where the rest begins.
        const int64_t position = getPosition();
        const int32_t direct = std::max(source_->read(out + delivered, count - delivered), 0);
        chunkStart_ = position + direct;
        next_ = filled_ = 0;
        return delivered + direct;
    }
    while (delivered < count && refill()) delivered += takeBuffered(out + delivered, count - delivered);
    return delivered;
}

bool BufferedInputStream::setPosition(int64_t position) {
    // A target inside the bytes held, or just past them, moves only next_ and costs no call to the
    // source.
    if (chunkStart_ >= 0 && position >= chunkStart_ && position <= chunkStart_ + filled_) {
        next_ = static_cast<int32_t>(position - chunkStart_);
        return true;
    }
    // On failure the buffer and position stay as they were.
    if (!source_->setPosition(position)) return false;
    chunkStart_ = position;
    next_ = filled_ = 0;
    return true;
}

int64_t BufferedInputStream::getPosition() {
    if (chunkStart_ < 0) chunkStart_ = source_->getPosition();
    return chunkStart_ + next_;
}

int64_t BufferedInputStream::getTotalLength() {
    if (totalLength_ < 0) totalLength_ = source_->getTotalLength();
    return totalLength_;
}

}  // namespace tarvo
