#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::platform {

// A file descriptor; kNoFile when no file is open.
inline constexpr int kNoFile = -1;

enum class FileRights { read, write, readWrite };

enum class FileCreation {
    openExisting,  // fails when the file does not exist
    openAlways,    // creates the file when missing, keeps its contents otherwise
    createNew,     // fails when the file exists
};

// The open file, or kNoFile. A directory is refused even for reading: it has no bytes to stream.
int openFile(const std::string& path, FileRights rights, FileCreation creation);

// Bytes read from the current position: count unless the end of the file comes first; -1 when the very
// first read fails. A failure after some bytes arrived returns those bytes.
int32_t readFile(int file, void* buffer, int32_t count);

// Bytes written at the current position, -1 when nothing could be written.
int32_t writeFile(int file, const void* buffer, int32_t count);

// Moves to an absolute position; positions past the end are allowed, negative ones are not.
bool seekFile(int file, int64_t position);

std::optional<int64_t> filePosition(int file);
std::optional<int64_t> fileSize(int file);
bool syncFile(int file);
void closeFile(int file);

}  // namespace tarvo::platform
