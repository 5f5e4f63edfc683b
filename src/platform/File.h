#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::platform {

// The open file as the system names it: a descriptor on POSIX, a HANDLE on Windows. kNoFile when no file
// is open; the Windows source turns a failed open into kNoFile too, so callers test one value.
#if defined(_WIN32)
using FileHandle = void*;
inline constexpr FileHandle kNoFile = nullptr;
#else
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;
#endif

enum class FileRights { read, write, readWrite };

enum class FileCreation {
    openExisting,  // fails when the file does not exist
    openAlways,    // creates the file when missing, keeps its contents otherwise
    createNew,     // fails when the file exists
};

// The open file, or kNoFile. A directory is refused even for reading: it has no bytes to stream.
FileHandle openFile(const std::string& path, FileRights rights, FileCreation creation);

// Bytes read from the current position: count unless the end of the file comes first; -1 when the very
// first read fails. A failure after some bytes arrived returns those bytes.
int32_t readFile(FileHandle file, void* buffer, int32_t count);

// Bytes written at the current position, -1 when nothing could be written.
int32_t writeFile(FileHandle file, const void* buffer, int32_t count);

// Moves to an absolute position; positions past the end are allowed, negative ones are not.
bool seekFile(FileHandle file, int64_t position);

std::optional<int64_t> filePosition(FileHandle file);
std::optional<int64_t> fileSize(FileHandle file);
bool syncFile(FileHandle file);
void closeFile(FileHandle file);

}  // namespace tarvo::platform
