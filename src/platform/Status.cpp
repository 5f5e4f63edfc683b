/*
 * Maps each Status code to fixed text, and falls back by sign for codes it does not list.
 */
#include "platform/Status.h"

namespace tarvo::platform {

const char* statusText(int32_t status) {
    switch (status) {
    case kStatusOk: return "No errors";
    case kStatusSizeError: return "Size error: the element count is zero or negative";
    case kStatusNullPointer: return "Null pointer error";
    case kStatusNoMemory: return "Not enough memory";
    case kStatusDivideByZero: return "Warning: division by zero";
    case kStatusLogOfZero: return "Warning: logarithm of zero";
    case kStatusLogOfNegative: return "Warning: logarithm of a negative value";
    // Negative means error and positive means warning, as in the enum; zero is matched above.
    default: return status < 0 ? "Unknown error" : "Unknown warning";
    }
}

}  // namespace tarvo::platform
