#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarvo {

// A source of bytes with a position. The typed reads decode little-endian values whatever the host order.
class BinaryInputStream {
public:
    virtual ~BinaryInputStream() = default;
    // Bytes delivered: fewer than count at the end of the data, 0 there or on failure.
    virtual int32_t read(void* buffer, int32_t count) = 0;
    virtual bool setPosition(int64_t position) = 0;
    virtual int64_t getPosition() = 0;
    virtual int64_t getTotalLength() = 0;
    virtual void close() {}

    // Each typed read is one read call; bytes that do not arrive count as zero.
    int8_t readInt8();
    int16_t readInt16();
    int32_t readInt32();
    float readFloat();
    double readDouble();
    // A 32-bit length, then that many bytes taken as they are. A negative length throws std::length_error;
    // a short read leaves zero bytes at the end, so the string always has the declared length.
    std::string readString();

private:
    uint64_t readLittleEndian(int32_t byteCount);
};

class InputStream : public BinaryInputStream {};

// Reads its source in large chunks and keeps the position and the total length itself, so that small
// reads and questions about what is left cost no call to the source (a system call each, for a file).
// The length is asked once, when it is first wanted; the source must not be read or moved by anyone else
// meanwhile. Reads of a chunk or more go straight to the caller's buffer; a source shorter than a chunk
// gets a buffer of its own length.
class BufferedInputStream final : public BinaryInputStream {
public:
    static constexpr int32_t kChunkBytes = 64 * 1024;

    explicit BufferedInputStream(std::shared_ptr<BinaryInputStream> source);

    int32_t read(void* buffer, int32_t count) override;
    bool setPosition(int64_t position) override;
    int64_t getPosition() override;
    int64_t getTotalLength() override;

private:
    int32_t buffered() const { return filled_ - next_; }
    int32_t takeBuffered(char* out, int32_t count);
    bool refill();

    std::shared_ptr<BinaryInputStream> source_;
    std::unique_ptr<char[]> chunk_;
    int32_t chunkBytes_ = 0;
    int32_t next_ = 0;    // of the chunk, the next byte to hand out
    int32_t filled_ = 0;  // bytes of the chunk that hold the source's bytes from chunkStart_
    int64_t chunkStart_ = -1;  // the source's position of the chunk's first byte; -1 until first asked
    int64_t totalLength_ = -1;
};

// A sink of bytes with a position.
class BinaryOutputStream {
public:
    virtual ~BinaryOutputStream() = default;
    // Bytes written, 0 on failure.
    virtual int32_t write(const void* buffer, int32_t count) = 0;
    virtual void flush() {}
    virtual bool setPosition(int64_t position) = 0;
    virtual int64_t getPosition() = 0;
    virtual void close() {}
};

class OutputStream : public BinaryOutputStream {};

}  // namespace tarvo
