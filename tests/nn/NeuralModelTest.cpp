/*
 * Tests how NeuralModel loads files built with the ModelFile writer, then checks readTensor and
 * halfToFloat on their own. Most model tests start from passThroughFile and change one field. They
 * then check the boolean from readModel, read or loadsBytes, or inspect what the load set: bin and
 * frame sizes, output names, history buffers, the layer map and each layer's consumers. A bad file
 * is expected to make the read return false, while readTensor reports a bad record by throwing. A
 * few tests push frames through the loaded graph to show that deep or wide graphs both load and
 * run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ConvReference.h"
#include "CountingInputStream.h"
#include "ModelTestSupport.h"
#include "nn/ReadTensor.h"

namespace tarvo::test {
namespace {

// Input and output both use code 4 with 8 bins, and there are no layer records, so the output
// layer reads the input directly.
ModelFile passThroughFile() {
    ModelFile file;
    file.inputPacking = {.code = 4, .count = 8};
    file.outputPacking = {.code = 4, .count = 8};
    return file;
}

// A fresh model for each call keeps one load from seeing what an earlier one left.
bool loads(const ModelFile& file) {
    NeuralModel<float> model;
    return readModel(model, file);
}

// Takes raw bytes, so tests can feed truncated or patched files that the writer would never
// produce.
bool loadsBytes(const std::string& bytes) {
    NeuralModel<float> model;
    return model.read(std::make_shared<MemoryInputStream>(bytes));
}

std::vector<std::string> namesOf(const NeuralModel<float>& model) {
    return {model.outputNames.begin(), model.outputNames.end()};
}

// Only the two magics load, matched exactly and by case. A shorter, longer, empty or lower-case
// string fails.
TEST(NeuralModelRead, AcceptsExactlyTheTwoMagics) {
    const struct {
        const char* magic;
        bool loads;
    } cases[] = {{"TARVO.model", true}, {"Vesk.model", true}, {"TARVO.mode", false},
                 {"Vesk.model!", false}, {"", false},          {"tarvo.model", false}};
    for (const auto& c : cases) {
        ModelFile file = passThroughFile();
        file.magic = c.magic;
        EXPECT_EQ(c.loads, loads(file)) << c.magic;
    }
    // An empty stream fails before any magic can be read.
    EXPECT_FALSE(loadsBytes(""));
}

TEST(NeuralModelRead, VersionGatesTheHeaderFields) {
    ModelFile file = passThroughFile();
    file.version = 4099;
    // 4099 is below the lowest version accepted.
    EXPECT_FALSE(loads(file));

    file.version = 4100;
    file.fftSize = 1024;
    file.frameSize = 768;  // not in a 4100 file
    // A 4100 file holds no frame size, so frameSize takes the FFT size of 1024. No names are read
    // either, so outputCount is 1 and the names are the default pair.
    NeuralModel<float> old;
    ASSERT_TRUE(readModel(old, file));
    EXPECT_EQ(1024, old.frameSize);
    EXPECT_EQ(1, old.outputCount);
    EXPECT_EQ((std::vector<std::string>{"Processed", "Residual"}), namesOf(old));

    // From 4101 the frame size is read, while the names stay at their defaults.
    file.version = 4101;
    NeuralModel<float> framed;
    ASSERT_TRUE(readModel(framed, file));
    EXPECT_EQ(768, framed.frameSize);

    // A version far above 4106 still loads, and it reads both the frame size and the names.
    file.version = 50000;
    file.outputCount = 2;
    file.outputNames = {"Voice", "Drums", "Rest"};
    NeuralModel<float> future;
    ASSERT_TRUE(readModel(future, file));
    EXPECT_EQ(768, future.frameSize);
    EXPECT_EQ((std::vector<std::string>{"Voice", "Drums", "Rest"}), namesOf(future));
}

// One name more than outputCount is read: 2 reads three names, 0 reads one and -1 reads none.
TEST(NeuralModelRead, OutputCountDecidesHowManyNamesAreRead) {
    const struct {
        int count;
        std::vector<std::string> names;
    } cases[] = {{2, {"a", "b", "residual"}}, {0, {"only"}}, {-1, {}}};
    for (const auto& c : cases) {
        ModelFile file = passThroughFile();
        file.outputCount = c.count;
        file.outputNames = c.names;
        file.hopSize = 321;  // read after the names: proves they were consumed exactly
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, file)) << c.count;
        EXPECT_EQ(c.count, model.outputCount);
        EXPECT_EQ(c.names, namesOf(model));
        EXPECT_EQ(321, model.hopSize);
    }
}

// The cases fit numBins = split + count for codes 2, 5 and 6 (8 + 120 = 128, 4 + 60 = 64, 16 + 240
// = 256). featureCount fits count + 4 * split for codes 2 and 5 (120 + 32 = 152, 60 + 16 = 76) and
// split + count / band for code 6 (16 + 30 = 46). Only code 5 keeps more than one history frame,
// as many as its frame count.
TEST(NeuralModelRead, InputPackingSetsBinsAndFeatureCount) {
    const struct {
        PackingSpec packing;
        int numBins, splitBin, featureCount, historyLength;
    } cases[] = {
        {{.code = 1, .count = 100}, 100, 0, 100, 1},
        {{.code = 2, .split = 8, .count = 120}, 128, 8, 152, 1},
        {{.code = 4, .count = 257}, 257, 0, 257, 1},
        {{.code = 5, .split = 4, .count = 60, .frames = 3, .skipped = 1}, 64, 4, 76, 3},
        {{.code = 6, .split = 16, .count = 240, .band = 8}, 256, 16, 46, 1},
    };
    for (const auto& c : cases) {
        ModelFile file = passThroughFile();
        // With two input channels, the check below shows that each history frame takes the input's
        // channel count.
        file.numInputChannels = 2;
        file.inputPacking = c.packing;
        // The output packing matches the input, so the output side plays no part in these loads.
        file.outputPacking = c.packing;
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, file)) << c.packing.code;
        EXPECT_EQ(c.numBins, model.numBins);
        EXPECT_EQ(c.splitBin, model.splitBin);
        EXPECT_EQ(c.featureCount, model.featureCount);
        // The history holds exactly historyLength frames, each zero in every channel and bin after
        // the load.
        ASSERT_EQ(static_cast<size_t>(c.historyLength), model.history.size());
        for (const ComplexSignal32& frame : model.history) {
            EXPECT_EQ(2, frame.numChannels);
            EXPECT_EQ(c.numBins, frame.numSamples);
            for (int ch = 0; ch < 2; ++ch)
                for (int j = 0; j < c.numBins; ++j) EXPECT_EQ(std::complex<float>(0, 0), frame.channel(ch)[j]);
        }
    }
}

// Only the output code is kept. Its other fields change neither numBins, still the input's 8, nor
// the FFT and hop sizes read after them, which shows they were consumed at exactly their length.
TEST(NeuralModelRead, OutputPackingFieldsAreConsumedWithoutEffect) {
    for (int code : {1, 2, 4, 5, 6}) {
        ModelFile file = passThroughFile();
        file.outputPacking = {.code = code, .split = 3, .count = 5, .frames = 9, .skipped = 2, .band = 1};
        file.fftSize = 2048;
        file.hopSize = 512;
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, file)) << code;
        EXPECT_EQ(code, model.outputPacking);
        EXPECT_EQ(8, model.numBins);
        EXPECT_EQ(0, model.splitBin);
        EXPECT_EQ(2048, model.fftSize);
        EXPECT_EQ(512, model.hopSize);
    }
}

TEST(NeuralModelRead, UnknownPackingCodesFail) {
    // Each bad code is tried in the input slot and in the output slot separately. Code 3 is among
    // them even though the writer gives it a one-byte record.
    for (int code : {0, 3, 7, 127, -1}) {
        ModelFile input = passThroughFile();
        input.inputPacking.code = code;
        EXPECT_FALSE(loads(input)) << "input " << code;
        ModelFile output = passThroughFile();
        output.outputPacking.code = code;
        EXPECT_FALSE(loads(output)) << "output " << code;
    }
}

// A count of zero or below reads no records. That leaves only the input and output layers, with
// the output as the input's sole consumer and no latency.
TEST(NeuralModelRead, LayerCountOfZeroOrLessReadsNoRecords) {
    for (int count : {0, -5}) {
        ModelFile file = passThroughFile();
        file.layerCount = count;
        NeuralModel<float> model;
        ASSERT_TRUE(readModel(model, file));
        EXPECT_EQ(2u, model.layers.size());
        EXPECT_EQ(0, model.latencyFrames);
        ASSERT_EQ(1u, model.inputLayer->consumers.size());
        EXPECT_EQ(model.outputLayer.get(), model.inputLayer->consumers[0]);
    }
}

TEST(NeuralModelRead, RecordsWithoutAClassFailWithoutThrowing) {
    // loads would let an exception escape and fail the test, so only a false return passes.
    for (int code : {0, 1, 8, 10, 11, 13, 21, 24, 300, -1}) {
        ModelFile file = passThroughFile();
        file.layers = {{.name = "x", .typeCode = code, .inputs = {"input"}}};
        file.outputSource = "x";
        EXPECT_FALSE(loads(file)) << code;
    }
}

constexpr int kReLU = 4;
constexpr int kConcat = 9;

LayerRecord relu(const std::string& name, const std::string& input) {
    return {.name = name, .typeCode = kReLU, .inputs = {input}};
}

// The layer names come back sorted, not in file order. The input's consumers keep file order (a
// before c), and the output is appended as b's last consumer.
TEST(NeuralModelRead, LayersAreWiredInFileOrderAndTheOutputFollowsItsSource) {
    ModelFile file = passThroughFile();
    file.layers = {relu("a", "input"), relu("b", "a"), relu("c", "input")};
    file.outputSource = "b";
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, file));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "input", "output"}),
              [&] {
                  std::vector<std::string> names;
                  for (const auto& entry : model.layers) names.push_back(entry.first);
                  return names;
              }());
    ASSERT_EQ(2u, model.inputLayer->consumers.size());
    EXPECT_EQ(model.layers.at("a").get(), model.inputLayer->consumers[0]);
    EXPECT_EQ(model.layers.at("c").get(), model.inputLayer->consumers[1]);
    EXPECT_EQ(model.outputLayer.get(), model.layers.at("b")->consumers.back());
}

// A name resolves only against records before it. The reserved names input and output cannot be
// reused.
TEST(NeuralModelRead, NamesMustReferToEarlierRecordsAndBeUnique) {
    const struct {
        const char* what;
        std::vector<LayerRecord> layers;
    } cases[] = {
        {"input named by a later record", {relu("a", "b"), relu("b", "input")}},
        {"repeated name", {relu("a", "input"), relu("a", "input")}},
        {"record named input", {relu("input", "input")}},
        {"record named output", {relu("output", "input")}},
    };
    for (const auto& c : cases) {
        ModelFile file = passThroughFile();
        file.layers = c.layers;
        EXPECT_FALSE(loads(file)) << c.what;
    }
}

// A push recurses along the graph, so its depth is bounded.
TEST(NeuralModelRead, GraphsTooDeepFail) {
    auto chain = [](int length) {
        ModelFile file = passThroughFile();
        std::string previous = "input";
        for (int i = 0; i < length; ++i) {
            file.layers.push_back(relu("r" + std::to_string(i), previous));
            previous = "r" + std::to_string(i);
        }
        file.outputSource = previous;
        return file;
    };
    // A 200-link chain loads and an 1100-link chain fails, so the depth bound lies between them.
    EXPECT_TRUE(loads(chain(200)));
    EXPECT_FALSE(loads(chain(1100)));
}

constexpr int kConv = 2;
constexpr int kTransposedConv = 3;
constexpr int kArithmetic = 18;

// After an optional one-frame delay, `rungs` residual blocks x + relu(x), then optionally a transposed
// convolution of time stride `upStride`: every block doubles the number of paths through the graph.
ModelFile residualLadder(int rungs, bool delayFirst, bool transposedLast, int upStride = 1) {
    ModelFile file = passThroughFile();
    std::string previous = "input";
    if (delayFirst) {
        // A one-tap convolution with weight 1 and delay 1 holds the first frame, giving the ladder
        // one frame of latency.
        file.layers.push_back({.name = "delay", .typeCode = kConv, .inputs = {"input"},
                               .body = convBody({.weights = {1.0f}, .bias = {}, .delay = 1})});
        previous = "delay";
    }
    for (int i = 0; i < rungs; ++i) {
        const std::string n = std::to_string(i);
        file.layers.push_back(relu("f" + n, previous));
        // The body is the single raw byte 2 written by a ByteWriter.
        file.layers.push_back({.name = "sum" + n, .typeCode = kArithmetic, .inputs = {previous, "f" + n},
                               .multiInput = true, .body = ByteWriter().int8(2).data()});
        previous = "sum" + n;
    }
    if (transposedLast) {
        file.layers.push_back({.name = "up", .typeCode = kTransposedConv, .inputs = {previous},
                               .body = transposedConvBody({.weights = {1.0f}, .bias = {}, .timeStride = upStride})});
        previous = "up";
    }
    file.outputSource = previous;
    return file;
}

// Latency is answered once per layer, and flushes only travel towards layers that hold frames for them, so
// deep residual stacks load whatever follows them.
TEST(NeuralModelRead, ResidualStacksLoadAndRun) {
    NeuralModel<float> model;
    // Forty rungs make 2^40 paths through the graph, which the load must not walk one by one.
    ASSERT_TRUE(readModel(model, residualLadder(40, true, false)));
    EXPECT_EQ(1, model.latencyFrames);
    EXPECT_TRUE(push(model, makeTensor({1, 1, 1}, {1})).shape.empty());  // held by the delay
    const Tensor out = push(model, makeTensor({1, 1, 1}, {1}));
    ASSERT_EQ((std::vector<int32_t>{1, 1, 1}), out.shape);
    // 2^40 is a power of two, so the float comparison is exact.
    EXPECT_EQ(std::ldexp(1.0f, 40), valuesOf(out)[0]);  // each block doubles a positive value

    NeuralModel<float> upsampled;
    ASSERT_TRUE(readModel(upsampled, residualLadder(4, true, true)));
    EXPECT_TRUE(push(upsampled, makeTensor({1, 1, 1}, {1})).shape.empty());
    // Four rungs double 1 four times to 16, and the stride-1 transposed convolution with weight 1
    // passes it on in the same push.
    EXPECT_EQ((std::vector<float>{16.0f}), valuesOf(push(upsampled, makeTensor({1, 1, 1}, {1}))));
    // A transposed convolution of time stride 1 hands every frame on at once: no flush acts on it. One of
    // stride 2 holds a frame, which the flush down the first path releases: the other paths, however many
    // the sums make, find nothing held and are not walked.
    EXPECT_TRUE(loads(residualLadder(40, true, true)));
    EXPECT_TRUE(loads(residualLadder(12, true, true, 2)));
    EXPECT_TRUE(loads(residualLadder(30, true, true, 2)));
}

TEST(NeuralModelRead, OutputSourceMustNameALayer) {
    ModelFile file = passThroughFile();
    file.outputSource = "nowhere";
    // Both a name matching no layer and the empty name fail.
    EXPECT_FALSE(loads(file));
    file.outputSource = "";
    EXPECT_FALSE(loads(file));
}

// Limits every real file keeps; a file past them would divide by zero, walk past its frames or allocate
// without bound when frames run.
TEST(NeuralModelRead, HeaderValuesOutsideTheModelsLimitsFail) {
    const struct {
        const char* what;
        int channels;
        PackingSpec packing;
    } cases[] = {
        {"no input channels", 0, {.code = 4, .count = 8}},
        {"negative input channels", -2, {.code = 4, .count = 8}},
        {"no bins", 1, {.code = 4, .count = 0}},
        {"negative bin count", 1, {.code = 1, .count = -4}},
        {"negative split", 1, {.code = 2, .split = -2, .count = 8}},
        {"band width 0", 1, {.code = 6, .split = 2, .count = 8, .band = 0}},
        {"negative band width", 1, {.code = 6, .split = 2, .count = 8, .band = -4}},
        {"bands do not tile the bins", 1, {.code = 6, .split = 2, .count = 7, .band = 2}},
        {"history of 0 frames", 1, {.code = 5, .split = 0, .count = 8, .frames = 0}},
        {"history without bound", 127, {.code = 5, .split = 32000, .count = 32000, .frames = 32000}},
    };
    for (const auto& c : cases) {
        ModelFile file = passThroughFile();
        file.numInputChannels = c.channels;
        file.inputPacking = c.packing;
        EXPECT_FALSE(loads(file)) << c.what;
    }
}

// The tensor road never unpacks, so such files load; the query tells frame processors to refuse them.
TEST(NeuralModelRead, OutputPackingNeedingMoreRowsThanTheInputGivesLoadsAndIsReported) {
    const struct {
        const char* what;
        PackingSpec input, output;
        bool fits;
    } cases[] = {
        // 4 packed rows; magnitude unpacking would walk 2 * 4 + 8 rows.
        {"banded in, magnitude out", {.code = 6, .split = 2, .count = 8, .band = 4}, {.code = 1, .count = 1}, false},
        {"banded in, split out", {.code = 6, .split = 2, .count = 8, .band = 4}, {.code = 2}, false},
        {"banded in and out", {.code = 6, .split = 2, .count = 8, .band = 4}, {.code = 6}, true},
        {"banded in, real-imaginary out", {.code = 6, .split = 2, .count = 8, .band = 4}, {.code = 4}, false},
        {"split in, magnitude out", {.code = 2, .split = 2, .count = 6}, {.code = 1}, true},
        {"real-imaginary in and out", {.code = 4, .count = 8}, {.code = 4}, true},
        {"history out never unpacks", {.code = 6, .split = 2, .count = 8, .band = 4}, {.code = 5}, true},
    };
    for (const auto& c : cases) {
        ModelFile file = passThroughFile();
        file.inputPacking = c.input;
        file.outputPacking = c.output;
        NeuralModel<float> model;
        // Every case loads; only the answer to the query differs.
        ASSERT_TRUE(readModel(model, file)) << c.what;
        EXPECT_EQ(c.fits, model.unpackingFitsPackedRows()) << c.what;
    }
}

TEST(NeuralModelRead, EveryTruncationOfAValidFileFails) {
    ModelFile file = passThroughFile();
    // Two names are written for outputCount 1, so the cut points fall inside the name list as well
    // as inside the header.
    file.outputCount = 1;
    file.outputNames = {"Voice", "Rest"};
    const std::string bytes = file.bytes();
    ASSERT_TRUE(loadsBytes(bytes));
    // Each prefix is tried, from zero bytes up to one byte short of the whole file.
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(loadsBytes(bytes.substr(0, length))) << "cut at " << length;
}

// Each call on a file's stream is a system call: a model of many small records is read a chunk at a time, its
// length and position asked once, whatever the number of fields. Cut short anywhere, it still fails.
TEST(NeuralModelRead, ManySmallRecordsCostTheSourceAFewCalls) {
    ModelFile file = passThroughFile();
    std::string previous = "input";
    // A thousand type-4 records with no body make a file of many small fields.
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "relu" + std::to_string(i);
        file.layers.push_back({.name = name, .typeCode = 4, .inputs = {previous}});
        previous = name;
    }
    file.outputSource = previous;
    const std::string bytes = file.bytes();
    auto source = std::make_shared<CountingInputStream>(bytes);
    NeuralModel<float> model;
    ASSERT_TRUE(model.read(source));
    // At most 8 calls reach the counting stream for the whole thousand-record file; its size is
    // printed on failure.
    EXPECT_LE(source->calls(), 8) << bytes.size() << " bytes";
    // Cuts one byte short, at half and after 40 bytes still fail under chunked reading.
    for (const size_t length : {bytes.size() - 1, bytes.size() / 2, size_t{40}})
        EXPECT_FALSE(model.read(std::make_shared<CountingInputStream>(bytes.substr(0, length)))) << length;
}

TEST(NeuralModelRead, StringLengthsPastTheEndFailBeforeAllocating) {
    ModelFile file = passThroughFile();
    std::string bytes = file.bytes();
    const int32_t huge = std::numeric_limits<int32_t>::max();
    // INT32_MAX as the magic's length lies far past the stream's end, so the read has to fail
    // instead of reserving that many bytes.
    std::memcpy(bytes.data(), &huge, 4);  // the magic's length
    EXPECT_FALSE(loadsBytes(bytes));
}

TEST(NeuralModelRead, ReadingAgainReplacesTheOutputNames) {
    ModelFile first = passThroughFile();
    first.outputCount = 2;
    first.outputNames = {"Voice", "Drums", "Rest"};
    ModelFile second = passThroughFile();
    second.version = 4101;  // before names: the default pair
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, first));
    // The second read, of a 4101 file without names, must reset both the names and outputCount
    // rather than keep the first file's.
    ASSERT_TRUE(readModel(model, second));
    EXPECT_EQ((std::vector<std::string>{"Processed", "Residual"}), namesOf(model));
    EXPECT_EQ(1, model.outputCount);
}

TEST(NeuralModelRead, ASecondModelCopySharesTheLayers) {
    ModelFile file = passThroughFile();
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, file));
    // The copy shares the input layer, the output layer and the first history frame's buffer with
    // the original rather than duplicating them.
    NeuralModel<float> copy = model;
    EXPECT_EQ(model.inputLayer, copy.inputLayer);
    EXPECT_EQ(model.outputLayer, copy.outputLayer);
    EXPECT_EQ(model.history.front().data, copy.history.front().data);
}

// Any trailer bytes go after the record, which lets a test supply data that the record's own
// fields do not describe.
Tensor tensorFromRecord(const TensorRecord& record, int32_t version, std::string trailer = "") {
    ByteWriter out;
    writeTensor(out, record, version);
    out.bytes(trailer);
    auto stream = std::make_shared<MemoryInputStream>(out.data());
    return readTensor(stream, version);
}

TEST(ReadTensor, RecordsWithoutDataKeepTheirShape) {
    // A rank-0 record carries no data, so values() is null rather than pointing at one element.
    const Tensor scalar = tensorFromRecord({.shape = {}}, 4106);
    EXPECT_TRUE(scalar.shape.empty());
    EXPECT_EQ(nullptr, scalar.values());

    // A zero dimension gives no elements while both dimensions are kept.
    const Tensor empty = tensorFromRecord({.shape = {3, 0}}, 4106);
    EXPECT_EQ((std::vector<int32_t>{3, 0}), empty.shape);
    EXPECT_EQ(0, empty.numElements());
}

TEST(ReadTensor, ReadsFloat32AndFloat16Data) {
    // Every value, including 65504 and -0.0, is exact in float16, so both storages must return
    // them unchanged.
    const std::vector<float> values = {1.0f, -2.5f, 0.125f, 65504.0f, -0.0f, 3.0f};
    for (Storage storage : {Storage::Float32, Storage::Float16}) {
        const Tensor tensor = tensorFromRecord({.shape = {2, 3}, .values = values, .storage = storage}, 4105);
        ASSERT_EQ((std::vector<int32_t>{2, 3}), tensor.shape);
        EXPECT_EQ(values, valuesOf(tensor));
    }
}

// Large enough to convert in several pieces, with a length that leaves a short last one; every value is
// exact in float16 and differs from its neighbours, so a piece landing at the wrong offset shows.
TEST(ReadTensor, LongFloat16RecordsKeepEveryValueInPlace) {
    // This makes 3 * 4096 + 7 = 12295 values. The integers -1024 to 1023 are exact in float16.
    // Every 2048th value becomes -k * 2^-20 for k from 1 to 6, which is 16k times the smallest
    // subnormal and so also exact.
    std::vector<float> values(3 * 4096 + 7);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 2048) - 1024.0f;
    for (size_t i = 2048; i < values.size(); i += 2048) values[i] = -std::ldexp(static_cast<float>(i / 2048), -20);
    const int32_t count = static_cast<int32_t>(values.size());
    const Tensor tensor = tensorFromRecord({.shape = {count}, .values = values, .storage = Storage::Float16}, 4106);
    EXPECT_EQ(values, valuesOf(tensor));
}

TEST(ReadTensor, FilesBefore4105HaveNoStorageByte) {
    ByteWriter out;
    writeTensor(out, {.shape = {2}, .values = {7.0f, 8.0f}}, 4104);
    // One rank byte, one four-byte dimension and two four-byte values make 13 bytes.
    EXPECT_EQ(1 + 4 + 8u, out.data().size());
    EXPECT_EQ(1, out.data()[0]);  // the rank comes first
    auto stream = std::make_shared<MemoryInputStream>(out.data());
    EXPECT_EQ((std::vector<float>{7.0f, 8.0f}), valuesOf(readTensor(stream, 4104)));
}

TEST(ReadTensor, HostileRecordsThrow) {
    // Four elements are declared but only two are written, so the stream ends inside the data.
    EXPECT_THROW(tensorFromRecord({.shape = {4}, .values = {1, 2}}, 4106), std::exception);  // cut short
    // The trailer supplies eight bytes for the two elements, so only the storage byte 7 can cause
    // the failure.
    EXPECT_THROW(tensorFromRecord({.shape = {2}, .storageByte = 7}, 4106, std::string(8, '\0')),
                 std::invalid_argument);

    ByteWriter negativeRank;
    negativeRank.uint8(1).int8(-1);
    // A rank of -1 throws std::length_error rather than failing on the missing bytes after it.
    EXPECT_THROW(readTensor(std::make_shared<MemoryInputStream>(negativeRank.data()), 4106), std::length_error);

    ByteWriter negativeDimension;
    // Two dimensions of -3 multiply to a positive 9, and the 36 bytes would hold nine floats, so
    // each dimension's sign has to be checked on its own.
    negativeDimension.uint8(1).int8(2).int32(-3).int32(-3).bytes(std::string(36, '\0'));
    EXPECT_THROW(readTensor(std::make_shared<MemoryInputStream>(negativeDimension.data()), 4106),
                 std::invalid_argument);

    ByteWriter huge;  // 2^30 elements declared over a few bytes
    // 2^15 * 2^15 = 2^30 elements against 64 bytes of data: the declared size is rejected with
    // std::length_error.
    huge.uint8(1).int8(2).int32(1 << 15).int32(1 << 15).bytes(std::string(64, '\0'));
    EXPECT_THROW(readTensor(std::make_shared<MemoryInputStream>(huge.data()), 4106), std::length_error);
}

// Exponent 31 is an ordinary exponent here. 0x7C00 is 2^16, 0x7E00 is 1.5 * 2^16 = 98304, and
// 0x7FFF is (2 - 2^-10) * 2^16 = 131008.
TEST(HalfToFloat, ConvertsEveryExponentAsAFiniteNumber) {
    const struct {
        uint16_t word;
        float value;
    } cases[] = {{0x3C00, 1.0f},        {0x7BFF, 65504.0f},  {0x7C00, 65536.0f}, {0xFC00, -65536.0f},
                 {0x7E00, 98304.0f},    {0x7FFF, 131008.0f}, {0x0001, std::ldexp(1.0f, -24)},
                 {0x03FF, 1023.0f * std::ldexp(1.0f, -24)},  {0x0000, 0.0f},      {0xC000, -2.0f}};
    for (const auto& c : cases) EXPECT_EQ(c.value, halfToFloat(c.word)) << std::hex << c.word;
    // Negative zero keeps its sign bit while still comparing equal to 0.
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_EQ(0.0f, halfToFloat(0x8000));
}

}  // namespace
}  // namespace tarvo::test
