#pragma once
// A byte source over a string that counts the calls made to it, for tests of what reading costs the source:
// each call on a file is a system call.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "MemoryInputStream.h"

namespace tarvo::test {

class CountingInputStream : public BinaryInputStream {
public:
    explicit CountingInputStream(std::string bytes) : bytes_(std::move(bytes)) {}

    int32_t read(void* buffer, int32_t count) override {
        ++reads;
        largestRead = std::max(largestRead, count);
        return bytes_.read(buffer, count);
    }
    bool setPosition(int64_t position) override {
        ++seeks;
        return bytes_.setPosition(position);
    }
    int64_t getPosition() override {
        ++positionQueries;
        return bytes_.getPosition();
    }
    int64_t getTotalLength() override {
        ++lengthQueries;
        return bytes_.getTotalLength();
    }

    int64_t calls() const { return reads + seeks + positionQueries + lengthQueries; }

    int64_t reads = 0;
    int64_t seeks = 0;
    int64_t positionQueries = 0;
    int64_t lengthQueries = 0;
    int32_t largestRead = 0;

private:
    MemoryInputStream bytes_;
};

}  // namespace tarvo::test
