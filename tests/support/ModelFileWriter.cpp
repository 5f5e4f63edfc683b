/*
 * Builds model files for tests as little-endian bytes. ByteWriter appends the fields to a string,
 * and writeTensor, writePacking and writeLayer lay out records on top of it.
 * ModelFile::headerBytes writes magic through hop size, with some fields gated on the file
 * version. bytes() adds the layer count, each layer record and the output source, passes the
 * result to saveFuzzSeed, then returns it. writeTo writes bytes() to a path.
 */
#include "ModelFileWriter.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <stdexcept>

namespace tarvo::test {

namespace {

// Versions from which a file holds the frame size, the output count and names, and the tensor
// storage byte.
constexpr int32_t kFrameSizeVersion = 4101;
constexpr int32_t kOutputNamesVersion = 4102;
constexpr int32_t kStorageByteVersion = 4105;

// The element count as the file defines it: a product of int32 dimensions that wraps in 32 bits.
int32_t elementCount(const std::vector<int32_t>& shape) {
    // Unsigned arithmetic wraps: shape {65536, 65536} gives 2^32, which is 0, so writeTensor
    // writes no data for it.
    uint32_t count = 1;
    for (int32_t dimension : shape) count *= static_cast<uint32_t>(dimension);
    return static_cast<int32_t>(count);
}

// Nearest integer to a non-negative value, ties to the even one.
double roundHalfEven(double value) {
    double whole = std::floor(value);
    double fraction = value - whole;
    // 2.5 has whole 2, which is even, so it stays 2; 3.5 has whole 3, which is odd, so it becomes
    // 4.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    return whole;
}

}  // namespace

ByteWriter& ByteWriter::little(uint64_t bits, int byteCount) {
    // Lowest byte first: int16(0x1234) appends 0x34, then 0x12.
    for (int i = 0; i < byteCount; ++i) data_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return *this;
}

ByteWriter& ByteWriter::int8(int v) { return little(static_cast<uint64_t>(v), 1); }
ByteWriter& ByteWriter::uint8(int v) { return little(static_cast<uint64_t>(v), 1); }
ByteWriter& ByteWriter::int16(int v) { return little(static_cast<uint64_t>(v), 2); }
ByteWriter& ByteWriter::int32(int32_t v) { return little(static_cast<uint64_t>(v), 4); }
ByteWriter& ByteWriter::float32(float v) { return little(std::bit_cast<uint32_t>(v), 4); }
ByteWriter& ByteWriter::float64(double v) { return little(std::bit_cast<uint64_t>(v), 8); }

ByteWriter& ByteWriter::string(const std::string& s) {
    // The prefix counts bytes and no terminator follows, so "" is four zero bytes.
    int32(static_cast<int32_t>(s.size()));
    return bytes(s);
}

ByteWriter& ByteWriter::bytes(const std::string& raw) {
    data_ += raw;
    return *this;
}

const std::string& ByteWriter::data() const { return data_; }

uint16_t floatToHalf(float value) {
    if (!std::isfinite(value)) throw std::out_of_range("floatToHalf: no float16 word for NaN or infinity");
    const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const double magnitude = std::fabs(static_cast<double>(value));
    uint32_t word;
    // Below 2^-14, the smallest normal float16, the word is a plain count of 2^-24 steps.
    if (magnitude < std::ldexp(1.0, -14)) {
        // Subnormal steps of 2^-24; rounding up to 1024 lands exactly on the smallest normal word.
        word = static_cast<uint32_t>(roundHalfEven(std::ldexp(magnitude, 24)));
    } else {
        int exponent;
        double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
        // 11 significant bits including the hidden one; a carry to 2048 moves into the exponent field.
        if (exponent + 14 > 31) throw std::out_of_range("floatToHalf: value too large");
        // fraction lies in [0.5, 1), so this is 1024 to 2048. For 1.0: fraction 0.5, exponent 1,
        // significand 1024, word (15 << 10) = 0x3C00.
        uint32_t significand = static_cast<uint32_t>(roundHalfEven(std::ldexp(fraction, 11)));
        // Taking 1024 drops the hidden bit. A rounded 2048 leaves 1024, which adds one to the
        // exponent field.
        word = (static_cast<uint32_t>(exponent + 14) << 10) + (significand - 1024);
    }
    // A carry out of exponent 31 lands here. 131040 rounds its significand to 2048, giving 0x8000.
    if (word > 0x7FFF) throw std::out_of_range("floatToHalf: value too large");
    return static_cast<uint16_t>(sign | word);
}

void writeTensor(ByteWriter& out, const TensorRecord& tensor, int32_t version) {
    // storageByte lets a test write a storage value outside the enum.
    const int storage = tensor.storageByte >= 0 ? tensor.storageByte : static_cast<int>(tensor.storage);
    if (version >= kStorageByteVersion) out.uint8(storage);
    else if (storage != static_cast<int>(Storage::Float32))
        throw std::invalid_argument("writeTensor: files before 4105 hold float32 data only");
    out.int8(static_cast<int>(tensor.shape.size()));
    for (int32_t dimension : tensor.shape) out.int32(dimension);

    // Any storage other than 0 or 1 still gets its byte and shape, but no data.
    const bool hasData = !tensor.shape.empty() && elementCount(tensor.shape) >= 1 && (storage == 0 || storage == 1);
    if (!hasData) {
        if (!tensor.values.empty()) throw std::invalid_argument("writeTensor: values on a record without data");
        return;
    }
    // The number of values is not checked against the element count, so short or long data can be
    // written.
    for (float value : tensor.values) {
        if (storage == static_cast<int>(Storage::Float32)) out.float32(value);
        else out.int16(floatToHalf(value));
    }
}

void writePacking(ByteWriter& out, const PackingSpec& packing) {
    out.int8(packing.code);
    // Codes other than 1, 2, 4, 5 and 6 get no fields after the code byte.
    switch (packing.code) {
    case 1:
    case 4: out.int16(packing.count); break;
    case 2: out.int16(packing.split).int16(packing.count); break;
    case 5: out.int16(packing.split).int16(packing.count).int16(packing.frames).int16(packing.skipped); break;
    case 6: out.int16(packing.split).int16(packing.count).int8(packing.band); break;
    default: break;
    }
}

void writeLayer(ByteWriter& out, const LayerRecord& layer) {
    out.string(layer.name).int16(layer.typeCode);
    if (!layer.multiInput) {
        // The single-input form always writes one name, and extra entries in inputs are ignored.
        out.string(layer.inputs.empty() ? std::string() : layer.inputs[0]);
    } else {
        // The written count can differ from the number of names that follow.
        const int count = layer.multiInputCount >= 0 ? layer.multiInputCount : static_cast<int>(layer.inputs.size());
        out.int16(count);
        for (const std::string& input : layer.inputs) out.string(input);
    }
    out.bytes(layer.body);
}

std::string ModelFile::headerBytes() const {
    ByteWriter out;
    // The order here is the file's field order; reordering these calls changes the format.
    out.string(magic).int32(version).int16(modelId).float64(sampleRate).int8(numInputChannels);
    writePacking(out, inputPacking);
    out.int8(outputMode).int8(numOutputChannels);
    if (version >= kOutputNamesVersion) {
        // The count comes from outputCount and is written apart from the names. Every name in
        // outputNames follows whatever the count says.
        out.int8(outputCount);
        for (const std::string& name : outputNames) out.string(name);
    }
    writePacking(out, outputPacking);
    out.int16(fftSize);
    if (version >= kFrameSizeVersion) out.int16(frameSize);
    out.int16(hopSize);
    return out.data();
}

// Every model file a test writes can seed the fuzzer: with TARVO_FUZZ_SEED_DIR set, the bytes are saved
// there under a name derived from their content.
void saveFuzzSeed(const std::string& content) {
    const char* directory = std::getenv("TARVO_FUZZ_SEED_DIR");
    // With the variable unset or empty, no seed is saved.
    if (directory == nullptr || *directory == '\0') return;
    // The file name is the content's std::hash, so equal files overwrite one seed.
    const std::string path = std::string(directory) + "/" + std::to_string(std::hash<std::string>{}(content));
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(),
                                                               static_cast<std::streamsize>(content.size()));
}

std::string ModelFile::bytes() const {
    ByteWriter out;
    out.bytes(headerBytes());
    // A layerCount of 0 or more lets the count disagree with the records that follow.
    out.int32(layerCount >= 0 ? layerCount : static_cast<int32_t>(layers.size()));
    for (const LayerRecord& layer : layers) writeLayer(out, layer);
    out.string(outputSource);
    // Only bytes() saves a seed, so headerBytes alone never does.
    saveFuzzSeed(out.data());
    return out.data();
}

void ModelFile::writeTo(const std::string& path) const {
    const std::string content = bytes();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // The stream state is checked only after the write, so a failed open also throws here.
    if (!file) throw std::runtime_error("ModelFile::writeTo: cannot write " + path);
}

}  // namespace tarvo::test
