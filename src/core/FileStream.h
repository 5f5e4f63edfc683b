#pragma once

#include <cstdint>
#include <string>

#include "core/Streams.h"
#include "platform/File.h"

namespace tarvo {

// Values outside the named ones are accepted by the type and make FileStream::open fail.
enum class FileAccess : int32_t { read = 0, write = 1, readWrite = 2 };
enum class FileOpenMode : int32_t { openExisting = 0, openAlways = 1, createNew = 2 };

// An unbuffered file that is both a byte source and a byte sink; the destructor closes it.
class FileStream : public InputStream, public OutputStream {
public:
    FileStream() = default;
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opening again first closes the file already held.
    bool open(const std::string& path, FileAccess access, FileOpenMode openMode);

    int32_t read(void* buffer, int32_t count) override;
    int32_t write(const void* buffer, int32_t count) override;
    void flush() override;
    bool setPosition(int64_t position) override;
    int64_t getPosition() override;  // throws std::runtime_error when no file is open
    int64_t getTotalLength() override;  // throws std::runtime_error when no file is open
    void close() override;

private:
    platform::FileHandle handle = platform::kNoFile;
};

}  // namespace tarvo
