#pragma once

#include <string>

namespace tarvo::test {

// A file path in a fresh temporary directory, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& name = "file.bin");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    void write(const std::string& bytes) const;

private:
    std::string directory_;
    std::string path_;
};

}  // namespace tarvo::test
