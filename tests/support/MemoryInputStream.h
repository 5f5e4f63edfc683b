#pragma once

#include <cstdint>
#include <string>

#include "core/Streams.h"

namespace tarvo::test {

// A byte source over a string, positioned like a file: seeking past the end is allowed and reads there give 0.
class MemoryInputStream : public BinaryInputStream {
public:
    explicit MemoryInputStream(std::string bytes);

    int32_t read(void* buffer, int32_t count) override;
    bool setPosition(int64_t position) override;
    int64_t getPosition() override { return position_; }
    int64_t getTotalLength() override { return static_cast<int64_t>(bytes_.size()); }

private:
    std::string bytes_;
    int64_t position_ = 0;
};

}  // namespace tarvo::test
