#pragma once
// For tests of the C interface only: owns a model handle loaded from a file the test wrote.

#include <cstdint>
#include <string>
#include <vector>

#include "ModelFileWriter.h"
#include "TarvoEngine.h"
#include "TempFile.h"

namespace tarvo::test {

class LoadedModel {
public:
    explicit LoadedModel(const ModelFile& file) {
        file.writeTo(path_.path());
        handle_ = tarvoCreateModel(path_.path().c_str());
    }
    ~LoadedModel() { tarvoDeleteModel(handle_); }
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;

    void* handle() const { return handle_; }

    void add(const std::vector<int32_t>& shape, const std::vector<float>& values) const {
        tarvoAddTensor(handle_, values.data(), static_cast<int32_t>(shape.size()), shape.data());
    }
    // The three dimensions of the last result; empty when there is none.
    std::vector<int32_t> shape() const {
        std::vector<int32_t> dims(3, -1);
        return tarvoGetResultTensorShape(handle_, 3, dims.data()) ? dims : std::vector<int32_t>{};
    }
    // The values of the last result; empty when there is none.
    std::vector<float> values() const {
        const std::vector<int32_t> dims = shape();
        if (dims.empty()) return {};
        std::vector<float> data(static_cast<size_t>(dims[0]) * dims[1] * dims[2]);
        return tarvoGetTensor(handle_, data.data()) ? data : std::vector<float>{};
    }

private:
    TempFile path_{"model.bin"};
    void* handle_ = nullptr;
};

}  // namespace tarvo::test
