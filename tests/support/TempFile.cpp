#include "TempFile.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tarvo::test {

namespace {

// create_directory reports whether it made the directory, so a name another process took is skipped;
// this works the same on every system, where mkdtemp is POSIX only.
std::filesystem::path makeFreshDirectory() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 names(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("tarvo-test-" + std::to_string(names()));
        if (std::filesystem::create_directory(candidate)) return candidate;
    }
    throw std::runtime_error("could not create a temporary directory");
}

}  // namespace

TempFile::TempFile(const std::string& name) {
    const std::filesystem::path directory = makeFreshDirectory();
    directory_ = directory.string();
    path_ = (directory / name).string();
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void TempFile::write(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tarvo::test
