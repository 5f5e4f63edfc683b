#include "platform/File.h"

#include <type_traits>

#include <windows.h>

namespace tarvo::platform {

static_assert(std::is_same_v<FileHandle, HANDLE>, "FileHandle must hold a Win32 HANDLE");

namespace {

DWORD desiredAccess(FileRights rights) {
    switch (rights) {
        case FileRights::read: return GENERIC_READ;
        case FileRights::write: return GENERIC_WRITE;
        case FileRights::readWrite: return GENERIC_READ | GENERIC_WRITE;
    }
    return 0;
}

DWORD creationDisposition(FileCreation creation) {
    switch (creation) {
        case FileCreation::openExisting: return OPEN_EXISTING;
        case FileCreation::openAlways: return OPEN_ALWAYS;
        case FileCreation::createNew: return CREATE_NEW;
    }
    return 0;
}

// CreateFileA already refuses directories without FILE_FLAG_BACKUP_SEMANTICS; this also covers emulation
// layers that let them through. Pipes and devices have no such information and count as files.
bool isDirectory(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(file, &information) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

FileHandle openFile(const std::string& path, FileRights rights, FileCreation creation) {
    HANDLE file = CreateFileA(path.c_str(), desiredAccess(rights), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              creationDisposition(creation), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoFile;
    if (isDirectory(file)) {
        CloseHandle(file);
        return kNoFile;
    }
    return file;
}

// ReadFile hands over what a pipe has at the moment, so a request is repeated until it is met or the
// source ends; a disk file is served by the first call.
int32_t readFile(FileHandle file, void* buffer, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        DWORD got = 0;
        if (!ReadFile(file, static_cast<char*>(buffer) + total, static_cast<DWORD>(count - total), &got, nullptr))
            return total > 0 ? total : -1;
        if (got == 0) break;
        total += static_cast<int32_t>(got);
    }
    return total;
}

int32_t writeFile(FileHandle file, const void* buffer, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        DWORD put = 0;
        const BOOL ok =
            WriteFile(file, static_cast<const char*>(buffer) + total, static_cast<DWORD>(count - total), &put, nullptr);
        if (!ok || put == 0) return total > 0 ? total : -1;
        total += static_cast<int32_t>(put);
    }
    return total;
}

bool seekFile(FileHandle file, int64_t position) {
    if (position < 0) return false;
    LARGE_INTEGER distance{};
    distance.QuadPart = position;
    return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != 0;
}

std::optional<int64_t> filePosition(FileHandle file) {
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return std::nullopt;
    return static_cast<int64_t>(position.QuadPart);
}

std::optional<int64_t> fileSize(FileHandle file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return std::nullopt;
    return static_cast<int64_t>(size.QuadPart);
}

bool syncFile(FileHandle file) { return FlushFileBuffers(file) != 0; }

void closeFile(FileHandle file) { CloseHandle(file); }

}  // namespace tarvo::platform
