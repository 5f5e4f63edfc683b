#pragma once

#include <cstdint>

namespace tarvo::platform {

// Result of a vector primitive: 0 success, negative error (the result is not to be used),
// positive warning (the result stands).
enum Status : int32_t {
    kStatusOk = 0,
    kStatusSizeError = -6,
    kStatusNullPointer = -8,
    kStatusNoMemory = -9,
    kStatusDivideByZero = 6,
    kStatusLogOfZero = 7,
    kStatusLogOfNegative = 8,
};

// Human-readable text of a status; never null.
const char* statusText(int32_t status);

}  // namespace tarvo::platform
