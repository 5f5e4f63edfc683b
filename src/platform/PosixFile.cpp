/*
 * Wraps POSIX descriptors for whole-buffer file work. Opening retries when a signal interrupts
 * open and closes any directory it got. Reads and writes loop until count bytes have moved,
 * retrying interrupted calls and reporting partial progress as a byte count; position, size and
 * sync turn failures into false or nullopt.
 */
#include "platform/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {

// Positions cross lseek as int64_t, so a narrower off_t would cut them off.
static_assert(sizeof(off_t) == 8, "file positions need a 64-bit off_t");

namespace {

int rightsFlags(FileRights rights) {
    switch (rights) {
        case FileRights::read: return O_RDONLY;
        case FileRights::write: return O_WRONLY;
        case FileRights::readWrite: return O_RDWR;
    }
    // Reached only for a value outside the three enumerators; it falls back to read-only.
    return O_RDONLY;
}

int creationFlags(FileCreation creation) {
    switch (creation) {
        case FileCreation::openExisting: return 0;
        case FileCreation::openAlways: return O_CREAT;
        case FileCreation::createNew: return O_CREAT | O_EXCL;
    }
    return 0;
}

bool isDirectory(FileHandle file) {
    struct stat status {};
    return fstat(file, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

FileHandle openFile(const std::string& path, FileRights rights, FileCreation creation) {
    FileHandle file;
    do {
        // Mode 0666 applies only when the file is created and is narrowed by the umask; O_CLOEXEC
        // keeps the descriptor from programs started through exec.
        file = ::open(path.c_str(), rightsFlags(rights) | creationFlags(creation) | O_CLOEXEC, 0666);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return kNoFile;
    if (isDirectory(file)) {
        ::close(file);
        return kNoFile;
    }
    return file;
}

int32_t readFile(FileHandle file, void* buffer, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(file, static_cast<char*>(buffer) + total, static_cast<size_t>(count - total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return total > 0 ? total : -1;
        // Zero bytes means end of file, so the total returned is then below count.
        if (got == 0) break;
        total += static_cast<int32_t>(got);
    }
    return total;
}

int32_t writeFile(FileHandle file, const void* buffer, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        const ssize_t put =
            ::write(file, static_cast<const char*>(buffer) + total, static_cast<size_t>(count - total));
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes also stops the loop, which could otherwise spin without progress.
        if (put <= 0) return total > 0 ? total : -1;
        total += static_cast<int32_t>(put);
    }
    return total;
}

bool seekFile(FileHandle file, int64_t position) {
    if (position < 0) return false;
    return ::lseek(file, static_cast<off_t>(position), SEEK_SET) >= 0;
}

std::optional<int64_t> filePosition(FileHandle file) {
    const off_t position = ::lseek(file, 0, SEEK_CUR);
    if (position < 0) return std::nullopt;
    return static_cast<int64_t>(position);
}

std::optional<int64_t> fileSize(FileHandle file) {
    struct stat status {};
    if (fstat(file, &status) != 0) return std::nullopt;
    return static_cast<int64_t>(status.st_size);
}

bool syncFile(FileHandle file) { return ::fsync(file) == 0; }

// Not retried on EINTR: the descriptor is released either way and may already belong to another open.
void closeFile(FileHandle file) { ::close(file); }

}  // namespace tarvo::platform
