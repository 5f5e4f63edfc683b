/*
 * Wraps one platform file handle as an unbuffered input and output stream. kNoFile marks the
 * closed state, and every method checks for it before calling the platform layer. open maps the
 * public enums to platform values and replaces any file already held; close or the destructor
 * releases the handle.
 */
#include "core/FileStream.h"

#include <optional>
#include <stdexcept>

namespace tarvo {

namespace {

// The switch has no default, so a value outside the named enumerators falls through to nullopt and
// makes open fail; creationFor below works the same way.
std::optional<platform::FileRights> rightsFor(FileAccess access) {
    switch (access) {
        case FileAccess::read: return platform::FileRights::read;
        case FileAccess::write: return platform::FileRights::write;
        case FileAccess::readWrite: return platform::FileRights::readWrite;
    }
    return std::nullopt;
}

std::optional<platform::FileCreation> creationFor(FileOpenMode openMode) {
    switch (openMode) {
        case FileOpenMode::openExisting: return platform::FileCreation::openExisting;
        case FileOpenMode::openAlways: return platform::FileCreation::openAlways;
        case FileOpenMode::createNew: return platform::FileCreation::createNew;
    }
    return std::nullopt;
}

}  // namespace

FileStream::~FileStream() { FileStream::close(); }

bool FileStream::open(const std::string& path, FileAccess access, FileOpenMode openMode) {
    // Closing first means a failed open, even one refused for a bad enum value, leaves the stream
    // closed rather than still on the old file.
    close();
    const auto rights = rightsFor(access);
    const auto creation = creationFor(openMode);
    if (!rights || !creation) return false;
    handle = platform::openFile(path, *rights, *creation);
    return handle != platform::kNoFile;
}

int32_t FileStream::read(void* buffer, int32_t count) {
    if (handle == platform::kNoFile || count <= 0) return 0;
    const int32_t got = platform::readFile(handle, buffer, count);
    // A failed read and end of file both come back as 0 here, and write folds a failure into 0 the
    // same way.
    return got > 0 ? got : 0;
}

int32_t FileStream::write(const void* buffer, int32_t count) {
    if (handle == platform::kNoFile || count <= 0) return 0;
    const int32_t put = platform::writeFile(handle, buffer, count);
    return put > 0 ? put : 0;
}

void FileStream::flush() {
    if (handle != platform::kNoFile) platform::syncFile(handle);
}

bool FileStream::setPosition(int64_t position) {
    return handle != platform::kNoFile && platform::seekFile(handle, position);
}

int64_t FileStream::getPosition() {
    const auto position = handle == platform::kNoFile ? std::nullopt : platform::filePosition(handle);
    if (!position) throw std::runtime_error("Unable to get file position from WIN32 API");
    return *position;
}

int64_t FileStream::getTotalLength() {
    const auto size = handle == platform::kNoFile ? std::nullopt : platform::fileSize(handle);
    if (!size) throw std::runtime_error("Unable to get file size from WIN32 API");
    return *size;
}

void FileStream::close() {
    if (handle != platform::kNoFile) platform::closeFile(handle);
    handle = platform::kNoFile;
}

}  // namespace tarvo
