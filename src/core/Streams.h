#pragma once

#include <cstdint>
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
