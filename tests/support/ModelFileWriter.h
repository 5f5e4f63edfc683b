#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds model files byte by byte for tests, independently of the reader, so that tests can make
// valid files of every version as well as cut-short, inconsistent and hostile ones.
namespace tarvo::test {

// Saves a model file as a fuzzing seed when TARVO_FUZZ_SEED_DIR is set; does nothing otherwise.
void saveFuzzSeed(const std::string& content);

// Little-endian byte builder. The integer writers keep the low bytes of their argument, so out-of-range
// values (e.g. int8(200)) give the two's-complement bytes a hostile file would hold.
class ByteWriter {
public:
    ByteWriter& int8(int v);
    ByteWriter& uint8(int v);
    ByteWriter& int16(int v);
    ByteWriter& int32(int32_t v);
    ByteWriter& float32(float v);
    ByteWriter& float64(double v);
    ByteWriter& string(const std::string& s);  // int32 length + bytes
    ByteWriter& bytes(const std::string& raw);  // raw bytes appended as they are
    const std::string& data() const;

private:
    ByteWriter& little(uint64_t bits, int byteCount);
    std::string data_;
};

enum class Storage { Float32 = 1, Float16 = 0 };

struct TensorRecord {
    std::vector<int32_t> shape{};  // rank = shape.size()
    std::vector<float> values{};   // written as float32 or float16 (round to nearest even) in element order
    Storage storage = Storage::Float32;
    int storageByte = -1;  // when >= 0, written as the storage byte instead of (int)storage (to make invalid ones)
};

// Appends one tensor record as a file of `version` lays it out (storage byte only from 4105 on).
// The data field is written only when the record has one (rank >= 1, 32-bit element count >= 1, storage
// 0 or 1); it then holds exactly `values`, so fewer values than the count make a short record. Values
// on a record without a data field, and a storage other than float32 before 4105, throw
// std::invalid_argument.
void writeTensor(ByteWriter& out, const TensorRecord& tensor, int32_t version);

// Round to nearest even. Words of exponent 31 are ordinary finite numbers in model files (0x7C00 is
// 65536, 0x7FFF is 131008), so values up to 131008 map onto them; NaN and anything that would round
// past 0x7FFF have no word and throw std::out_of_range.
uint16_t floatToHalf(float value);

struct PackingSpec {  // a packing code and its fields as the table gives them
    int code = 4;
    int split = 0;
    int count = 0;
    int frames = 1;
    int skipped = 0;
    int band = 1;
};

// Appends the code (int8) and the fields of its code; an unknown code is written alone.
void writePacking(ByteWriter& out, const PackingSpec& packing);

struct LayerRecord {
    std::string name{};
    int typeCode = 0;
    std::vector<std::string> inputs{};  // single-input form when multiInput is false (exactly inputs[0])
    bool multiInput = false;            // int16 count + names
    int multiInputCount = -1;           // when >= 0, written as the count instead of inputs.size()
    std::string body{};                 // raw body bytes, built by the caller (ByteWriter + writeTensor)
};

// Appends name, type code, connection part and body. A single-input record without inputs names "".
void writeLayer(ByteWriter& out, const LayerRecord& layer);

struct ModelFile {
    std::string magic = "TARVO.model";
    int32_t version = 4106;
    int modelId = 7;
    double sampleRate = 48000.0;
    int numInputChannels = 1;
    PackingSpec inputPacking;  // default: code 4
    int outputMode = 0;
    int numOutputChannels = 1;
    int outputCount = 1;                                               // written from version 4102 on
    std::vector<std::string> outputNames = {"Processed", "Residual"};  // written (all of them) from 4102 on
    PackingSpec outputPacking;
    int fftSize = 512;
    int frameSize = 512;  // written from 4101 on
    int hopSize = 128;
    std::vector<LayerRecord> layers{};
    int layerCount = -1;  // when >= 0, written as the count instead of layers.size()
    std::string outputSource = "input";

    // Magic up to and including the hop size: tests append their own layer count, records and tail.
    std::string headerBytes() const;
    std::string bytes() const;  // the whole file
    void writeTo(const std::string& path) const;
};

}  // namespace tarvo::test
