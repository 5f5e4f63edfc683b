/*
 * Drives a model handle through the C interface, mostly with a model that has no layers and
 * returns each pushed tensor unchanged. Reads go through helpers that fill their buffers with
 * sentinels beforehand, so any write the interface should not make shows up. The tests cover
 * reading before the first push, reading with a wrong dimension count, and reset keeping the last
 * result. They also check the info fields and the zeroed tail of the info struct, that malformed
 * shapes throw and leave the previous result in place, how latency is counted across branches, and
 * that load failures give null.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "LayerBodies.h"
#include "LoadedModel.h"
#include "ModelFileWriter.h"
#include "TarvoEngine.h"
#include "TempFile.h"

namespace tarvo::test {
namespace {

// Values that no pushed tensor contains, so a slot still holding one was never written by the
// interface.
constexpr int32_t kSentinel = -77;
constexpr float kSentinelValue = -1234.5f;

// A model without layers whose output is its input, so every pushed tensor comes back as it went in.
ModelFile passThroughFile() {
    ModelFile file;
    file.sampleRate = 44100.0;
    file.numInputChannels = 2;
    file.inputPacking = {.code = 4, .count = 3};
    file.outputPacking = {.code = 4, .count = 3};
    file.fftSize = 1024;
    file.frameSize = 960;
    file.hopSize = 240;
    return file;
}

class ModelApi : public ::testing::Test {
protected:
    // Stops each fixture test before any interface call if the model failed to load.
    void SetUp() override { ASSERT_NE(nullptr, model); }

    void add(const std::vector<int32_t>& shape, const std::vector<float>& values) { loaded.add(shape, values); }

    // The result's shape when it has three dimensions; the sentinels otherwise.
    std::vector<int32_t> shape3() {
        // Starts from sentinels, so a failed shape query returns a vector that no real shape can
        // equal.
        std::vector<int32_t> shape(3, kSentinel);
        EXPECT_TRUE(tarvoGetResultTensorShape(model, 3, shape.data()));
        return shape;
    }

    std::vector<float> values(size_t count) {
        // One extra sentinel slot past the expected count catches a write beyond the result. It is
        // checked and dropped before returning.
        std::vector<float> out(count + 1, kSentinelValue);
        EXPECT_TRUE(tarvoGetTensor(model, out.data()));
        EXPECT_EQ(kSentinelValue, out.back()) << "wrote past the result";
        out.pop_back();
        return out;
    }

    // Declared before model, so the loaded file exists when model takes its handle from it.
    // Swapping the two members would read an unconstructed object.
    const LoadedModel loaded{passThroughFile()};
    void* const model = loaded.handle();
};

TEST_F(ModelApi, NothingToReadBeforeTheFirstPush) {
    int32_t shape[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    // Asking for zero dimensions succeeds even with no result, while asking for three fails and
    // writes nothing into the buffer.
    EXPECT_TRUE(tarvoGetResultTensorShape(model, 0, shape));
    EXPECT_FALSE(tarvoGetResultTensorShape(model, 3, shape));
    for (int32_t dimension : shape) EXPECT_EQ(kSentinel, dimension);

    float data[2] = {kSentinelValue, kSentinelValue};
    EXPECT_FALSE(tarvoGetTensor(model, data));
    EXPECT_EQ(kSentinelValue, data[0]);
}

TEST_F(ModelApi, PassThroughReturnsThePushedTensor) {
    const std::vector<float> first = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                      13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    add({2, 3, 4}, first);
    EXPECT_EQ((std::vector<int32_t>{2, 3, 4}), shape3());
    EXPECT_EQ(first, values(first.size()));

    int32_t shape[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    // A query succeeds only when it asks for exactly the three dimensions the result has; 2, 4 and
    // -1 all fail without touching the buffer.
    EXPECT_FALSE(tarvoGetResultTensorShape(model, 2, shape));
    EXPECT_FALSE(tarvoGetResultTensorShape(model, 4, shape));
    EXPECT_FALSE(tarvoGetResultTensorShape(model, -1, shape));
    for (int32_t dimension : shape) EXPECT_EQ(kSentinel, dimension);

    // Each push replaces the result.
    const std::vector<float> second = {-1, -2, -3, -4, -5, -6};
    add({1, 3, 2}, second);
    EXPECT_EQ((std::vector<int32_t>{1, 3, 2}), shape3());
    EXPECT_EQ(second, values(second.size()));
}

TEST_F(ModelApi, ResetKeepsTheLastResult) {
    const std::vector<float> pushed = {0.5f, -0.25f, 3, 4, 5, 6};
    add({1, 3, 2}, pushed);
    // The reset clears model state but not the stored result, which stays readable until the next
    // push replaces it.
    tarvoResetModelState(model);
    EXPECT_EQ((std::vector<int32_t>{1, 3, 2}), shape3());
    EXPECT_EQ(pushed, values(pushed.size()));

    const std::vector<float> next = {6, 5, 4, 3, 2, 1};
    add({1, 3, 2}, next);
    EXPECT_EQ(next, values(next.size()));
}

TEST_F(ModelApi, InfoCarriesTheHeaderValuesAtTheModelRate) {
    // Pins the struct at 32 bytes, so the loop below covers a fixed tail after latencyFrames.
    static_assert(sizeof(TarvoModelInfo) == 32);
    TarvoModelInfo info;
    // Fills every byte with 0xAB first, so any byte the call leaves unwritten, padding included,
    // fails the zero check below.
    std::memset(&info, 0xAB, sizeof info);
    tarvoGetProcessorInfo(model, &info);
    EXPECT_EQ(44100.0, info.sampleRate);
    EXPECT_EQ(2, info.numChannels);
    EXPECT_EQ(1024, info.fftSize);
    EXPECT_EQ(960, info.frameSize);
    EXPECT_EQ(240, info.hopSize);
    EXPECT_EQ(0, info.latencyFrames);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    for (size_t i = offsetof(TarvoModelInfo, latencyFrames) + sizeof info.latencyFrames; i < sizeof info; ++i)
        EXPECT_EQ(0, bytes[i]) << "byte " << i;
}

TEST_F(ModelApi, NegativeDimensionCountThrowsLengthErrorAndKeepsTheResult) {
    const std::vector<float> pushed = {1, 2, 3, 4, 5, 6};
    add({1, 3, 2}, pushed);
    const int32_t shape[1] = {1};
    try {
        // A negative dimension count throws std::length_error before the stored result is touched;
        // the test also pins the exception's message.
        tarvoAddTensor(model, pushed.data(), -1, shape);
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& error) {
        EXPECT_STREQ("vector too long", error.what());
    }
    EXPECT_EQ((std::vector<int32_t>{1, 3, 2}), shape3());
    EXPECT_EQ(pushed, values(pushed.size()));
}

TEST_F(ModelApi, ShapeWithoutThreePositiveDimensionsThrowsAndKeepsTheResult) {
    const std::vector<float> pushed = {1, 2, 3, 4, 5, 6};
    add({1, 3, 2}, pushed);
    // Wrong ranks (0, 1, 2 and 4 dimensions) and three-dimensional shapes with a zero or negative
    // entry. Each must throw and leave the earlier result readable.
    const std::vector<std::vector<int32_t>> shapes = {{}, {6}, {3, 2}, {1, 1, 3, 2}, {0, 3, 2}, {1, 0, 2},
                                                      {1, 3, 0}, {-1, 3, 2}, {1, -3, -2}};
    for (const std::vector<int32_t>& shape : shapes) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        EXPECT_THROW(add(shape, pushed), std::invalid_argument);
        EXPECT_EQ((std::vector<int32_t>{1, 3, 2}), shape3());
        EXPECT_EQ(pushed, values(pushed.size()));
    }
}

// The latency in the info is the delay of what reaches the output: a branch that ends elsewhere is left out.
TEST(ModelApiLoad, InfoLatencyCountsOnlyBranchesThatReachTheOutput) {
    // A single-bin-wide attention layer (3 bins, 1 channel) whose only varying setting is its
    // delay.
    const auto attention = [](const char* name, const char* input, int delay) {
        const SelfAttentionParams p{
            .bins = 3, .channels = 1, .mix = {1.0f}, .bias = {0.0f, 0.0f, 0.0f}, .delay = delay, .history = {}};
        return LayerRecord{.name = name, .typeCode = 19, .inputs = {input}, .body = selfAttentionBody(p, {})};
    };
    const auto relu = [](const char* name, const char* input) {
        return LayerRecord{.name = name, .typeCode = 4, .inputs = {input}};
    };
    struct Case {
        const char* name;
        std::vector<LayerRecord> layers;
        const char* output;
        int32_t latencyFrames;
    };
    // In the third case, b adds 4 frames on top of a's 1 but feeds nothing, and the output c
    // follows a, so the reported latency is 1, not 5.
    const Case cases[] = {
        {"attention of delay 4 that reaches nothing", {relu("a", "input"), attention("b", "input", 4)}, "a", 0},
        {"the same attention feeding the output", {relu("a", "input"), attention("b", "input", 4)}, "b", 4},
        {"dead branch deeper than the live one",
         {attention("a", "input", 1), attention("b", "a", 4), relu("c", "a")}, "c", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFile file = passThroughFile();
        file.layers = c.layers;
        file.outputSource = c.output;
        const LoadedModel loaded(file);
        ASSERT_NE(nullptr, loaded.handle());
        TarvoModelInfo info;
        tarvoGetProcessorInfo(loaded.handle(), &info);
        EXPECT_EQ(c.latencyFrames, info.latencyFrames);
    }
}

// Deleting a null handle must simply return.
TEST(ModelApiLoad, DeleteIgnoresNull) { tarvoDeleteModel(nullptr); }

TEST(ModelApiLoad, MissingPathGivesNull) {
    // The file is never written, so creating a model from its path has nothing to read.
    TempFile absent("absent.bin");
    EXPECT_EQ(nullptr, tarvoCreateModel(absent.path().c_str()));
}

TEST(ModelApiLoad, CorruptFilesGiveNull) {
    // The valid file's bytes, cut at half its length and two bytes short of its end, give the
    // truncation cases.
    const std::string valid = passThroughFile().bytes();
    ModelFile wrongMagic = passThroughFile();
    wrongMagic.magic = "TARVO.mode";
    ModelFile oldVersion = passThroughFile();
    oldVersion.version = 4099;
    ModelFile unknownSource = passThroughFile();
    unknownSource.outputSource = "nowhere";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut in the header", valid.substr(0, valid.size() / 2)},
        {"cut in the output source", valid.substr(0, valid.size() - 2)},
        {"wrong magic", wrongMagic.bytes()},
        {"version too old", oldVersion.bytes()},
        {"output source names no layer", unknownSource.bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file("model.bin");
        file.write(c.bytes);
        void* model = tarvoCreateModel(file.path().c_str());
        EXPECT_EQ(nullptr, model);
        // Deletes whatever came back; with null this relies on the behaviour DeleteIgnoresNull
        // checks.
        tarvoDeleteModel(model);
    }
}

}  // namespace
}  // namespace tarvo::test
