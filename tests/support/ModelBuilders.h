#pragma once
// Small model files for layer tests: a header that loads and the layers a test names.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ModelFileWriter.h"

namespace tarvo::test {

// A header that loads, taking tensors of up to 8 values; without layers the output reads the input.
inline ModelFile emptyModel(int32_t version = 4106) {
    ModelFile file;
    file.version = version;
    file.inputPacking = {.code = 4, .count = 8};
    return file;
}

inline ModelFile modelWith(std::vector<LayerRecord> layers, const std::string& outputSource, int32_t version = 4106) {
    ModelFile file = emptyModel(version);
    file.layers = std::move(layers);
    file.outputSource = outputSource;
    return file;
}

// One layer between the input and the output.
inline ModelFile singleLayerModel(const std::string& name, int typeCode, const std::string& body,
                                  int32_t version = 4106) {
    return modelWith({LayerRecord{.name = name, .typeCode = typeCode, .inputs = {"input"}, .body = body}}, name,
                     version);
}

inline std::string tensorBytes(const TensorRecord& tensor, int32_t version = 4106) {
    ByteWriter out;
    writeTensor(out, tensor, version);
    return out.data();
}

}  // namespace tarvo::test
