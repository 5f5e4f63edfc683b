#include <algorithm>
#include <cstring>

#include "TarvoEngine.h"

namespace {
// Hosts compare this text; it names the vector interface the library is written against.
constexpr char kVectorLibraryName[] = "Intel IPP";
}  // namespace

extern "C" TARVO_API void tarvoGetVectorArithmeticWrapperName(char* buffer, int32_t bufferSize) {
    if (bufferSize <= 0) return;
    std::memset(buffer, 0, static_cast<size_t>(bufferSize));
    const int32_t length = static_cast<int32_t>(sizeof kVectorLibraryName) - 1;
    std::memcpy(buffer, kVectorLibraryName, static_cast<size_t>(std::min(bufferSize, length)));
}
