#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Streams.h"

namespace tarvo {

// Wraps the stream a model is read from so that a file cut short fails the load: a read that delivers
// fewer bytes than asked throws instead of leaving unspecified values behind. The source is read through a
// buffer, and its length is asked once: a file of many small records costs a system call per chunk, not per
// field, and bytesLeft none at all.
class CheckedInputStream final : public BinaryInputStream {
public:
    explicit CheckedInputStream(std::shared_ptr<BinaryInputStream> source);

    int32_t read(void* buffer, int32_t count) override;
    bool setPosition(int64_t position) override;
    int64_t getPosition() override;
    int64_t getTotalLength() override;

private:
    BufferedInputStream source_;
};

// Bytes between the stream's position and its end.
int64_t bytesLeft(BinaryInputStream& stream);

// Throws std::length_error when the stream holds fewer than numBytes more bytes, so that nothing is
// allocated for a size the file cannot back.
void requireBytesLeft(BinaryInputStream& stream, int64_t numBytes);

// A length-prefixed string of the model file; a negative length or one past the end of the file throws
// before anything is allocated.
std::string readModelString(BinaryInputStream& stream);

}  // namespace tarvo
