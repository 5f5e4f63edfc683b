// The model of AllLayersModel.h, with a layer of every type code, run through the C interface.
//
// Reported latency: enc asks its consumers with scale 2 and adds 1 × its delay of 1; sep holds back its
// first frame and att (delay 1) its first frame, each standing for 2 model frames; dec asks its consumers
// with 2 / 2 = 1 and drops no frame; the other layers pass the largest answer on. So dec = 0, sep = att = 2,
// enc = 2 + 1 = 3. Files before 4103 give the attention no delay, but sep still holds back: 3 as well.
//
// Frames out: enc emits on model frames 1, 3, 5, ... and flushes the graph on 0, 2, 4, .... sep (three time
// taps) and att (delay 1) both hold back the first encoder frame, so the first joined frame reaches dec at
// model frame 3. Each decoder input queues two frames: one leaves with it, the other with the flush of the
// next model frame. Model frames 0 to 2 give nothing, every later one a [1, 8, 2] frame: three silent
// pushes, the reported latency. Before 4103 att passes the first encoder frame at once, but cat still waits
// for sep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "AllLayersModel.h"
#include "ConvReference.h"
#include "LayerBodies.h"
#include "RandomValues.h"
#include "ModelFileWriter.h"
#include "TarvoEngine.h"
#include "TempFile.h"

namespace tarvo::test {
namespace {

using namespace all_layers;

constexpr int kSilentFrames = 3;

struct Push {
    std::vector<int32_t> shape;  // empty when nothing came out
    std::vector<float> values;
};

class Model {
public:
    explicit Model(const std::string& path) : handle_(tarvoCreateModel(path.c_str())) {}
    ~Model() { tarvoDeleteModel(handle_); }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void* handle() const { return handle_; }

    Push push(const float* frames, int32_t count) {
        const int32_t shape[3] = {count, kBins, kChannels};
        tarvoAddTensor(handle_, frames, 3, shape);
        Push result;
        int32_t outShape[3] = {};
        if (!tarvoGetResultTensorShape(handle_, 3, outShape)) {
            float unused = 0.0f;
            EXPECT_FALSE(tarvoGetTensor(handle_, &unused));
            return result;
        }
        result.shape.assign(outShape, outShape + 3);
        result.values.resize(static_cast<size_t>(outShape[0]) * outShape[1] * outShape[2]);
        EXPECT_TRUE(tarvoGetTensor(handle_, result.values.data()));
        return result;
    }

private:
    void* handle_;
};

// Frames of changing loudness, so that the input normalisation both attacks and releases.
std::vector<float> inputStream(int frames) {
    std::vector<float> stream;
    for (int t = 0; t < frames; ++t) {
        const float level = 0.25f + static_cast<float>(t * 7 % 5);
        for (float v : congruentialValues(kFrameValues, 1000 + t)) stream.push_back(level * v);
    }
    return stream;
}

const std::vector<int32_t> kSinglePushes(18, 1);
const std::vector<int32_t> kSingleCounts = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// Model frames 0-1, 2-4, 5, 6, 7-10, 11, 12-13, 14, 15-17.
const std::vector<int32_t> kGroupedPushes = {2, 3, 1, 1, 4, 1, 2, 1, 3};
const std::vector<int32_t> kGroupedCounts = {0, 2, 1, 1, 4, 1, 2, 1, 3};

std::vector<Push> run(Model& model, const std::vector<float>& stream, const std::vector<int32_t>& pushes) {
    std::vector<Push> results;
    size_t offset = 0;
    for (int32_t count : pushes) {
        results.push_back(model.push(stream.data() + offset, count));
        offset += static_cast<size_t>(count) * kFrameValues;
    }
    return results;
}

// Every push gives the hand-worked number of [8][2] frames (nothing when 0), each value a finite mask value:
// a hard sigmoid of a softplus, so within [0.5, 1].
void expectFrameCounts(const std::vector<Push>& results, const std::vector<int32_t>& counts) {
    ASSERT_EQ(counts.size(), results.size());
    for (size_t p = 0; p < results.size(); ++p) {
        SCOPED_TRACE("push " + std::to_string(p));
        if (counts[p] == 0) {
            EXPECT_TRUE(results[p].shape.empty());
            continue;
        }
        ASSERT_EQ((std::vector<int32_t>{counts[p], kBins, kChannels}), results[p].shape);
        for (float v : results[p].values) {
            ASSERT_TRUE(std::isfinite(v));
            EXPECT_GE(v, 0.5f);
            EXPECT_LE(v, 1.0f);
        }
    }
}

std::vector<float> concatenated(const std::vector<Push>& results) {
    std::vector<float> all;
    for (const Push& push : results) all.insert(all.end(), push.values.begin(), push.values.end());
    return all;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

struct Variant {
    BodyFormat format;
    int32_t latency;
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << "version " << variant.format.version << (variant.format.storage == Storage::Float16 ? ", float16" : "")
         << ", latency " << variant.latency;
}

std::string variantName(const ::testing::TestParamInfo<Variant>& info) {
    const BodyFormat& f = info.param.format;
    return "v" + std::to_string(f.version) + (f.storage == Storage::Float16 ? "_float16" : "_float32");
}

class AllLayersModelTest : public ::testing::TestWithParam<Variant> {};

TEST_P(AllLayersModelTest, StreamsWithTheHandWorkedLatencyAndFrameCounts) {
    const Variant variant = GetParam();
    const ModelFile file = allLayersModel(variant.format);
    std::set<int> codes;
    for (const LayerRecord& layer : file.layers) codes.insert(layer.typeCode);
    EXPECT_EQ((std::set<int>{2, 3, 4, 5, 6, 7, 9, 12, 14, 15, 16, 17, 18, 19, 20, 22, 23}), codes);
    TempFile path("all_layers.model");
    file.writeTo(path.path());
    Model model(path.path());
    ASSERT_NE(nullptr, model.handle());

    TarvoModelInfo info;
    tarvoGetProcessorInfo(model.handle(), &info);
    EXPECT_EQ(variant.latency, info.latencyFrames);
    EXPECT_EQ(kSilentFrames, info.latencyFrames) << "the pushes that give nothing";
    EXPECT_EQ(48000.0, info.sampleRate);
    EXPECT_EQ(variant.format.version >= 4101 ? 384 : 512, info.frameSize);

    const std::vector<float> stream = inputStream(18);
    const std::vector<Push> first = run(model, stream, kSinglePushes);
    expectFrameCounts(first, kSingleCounts);
    EXPECT_EQ(static_cast<size_t>(18 - kSilentFrames) * kFrameValues, concatenated(first).size());

    tarvoResetModelState(model.handle());
    const std::vector<Push> again = run(model, stream, kSinglePushes);
    Model twin(path.path());
    ASSERT_NE(nullptr, twin.handle());
    const std::vector<Push> fromTwin = run(twin, stream, kSinglePushes);
    for (size_t p = 0; p < first.size(); ++p) {
        SCOPED_TRACE("push " + std::to_string(p));
        EXPECT_EQ(first[p].shape, again[p].shape);
        EXPECT_TRUE(sameBits(first[p].values, again[p].values)) << "after tarvoResetModelState";
        EXPECT_EQ(first[p].shape, fromTwin[p].shape);
        EXPECT_TRUE(sameBits(first[p].values, fromTwin[p].values)) << "from a second handle";
    }

    // The same frames in tensors of several frames: the stream of output frames does not change.
    tarvoResetModelState(twin.handle());
    const std::vector<Push> grouped = run(twin, stream, kGroupedPushes);
    expectFrameCounts(grouped, kGroupedCounts);
    EXPECT_TRUE(sameBits(concatenated(first), concatenated(grouped)));
}

INSTANTIATE_TEST_SUITE_P(
    FileVersions, AllLayersModelTest,
    ::testing::Values(Variant{{4106, Storage::Float32}, 3}, Variant{{4106, Storage::Float16}, 3},
                      Variant{{4105, Storage::Float16}, 3}, Variant{{4104, Storage::Float32}, 3},
                      Variant{{4103, Storage::Float32}, 3}, Variant{{4102, Storage::Float32}, 3},
                      Variant{{4101, Storage::Float32}, 3}, Variant{{4100, Storage::Float32}, 3}),
    variantName);

// IEEE binary16 to float, written out here so that the expectation does not lean on the reader.
float halfToFloat(uint16_t word) {
    const float sign = (word & 0x8000) ? -1.0f : 1.0f;
    const int exponent = (word >> 10) & 0x1F;
    const int mantissa = word & 0x3FF;
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    return sign * std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, exponent - 15);
}

TEST(AllLayersModel, Float16FileRunsLikeFloat32FileOfTheRoundedWeights) {
    const Weights rounded([](float v) { return halfToFloat(floatToHalf(v)); });
    TempFile halfPath("half.model");
    TempFile fullPath("full.model");
    allLayersModel({4106, Storage::Float16}, rounded).writeTo(halfPath.path());
    allLayersModel({4106, Storage::Float32}, rounded).writeTo(fullPath.path());
    Model half(halfPath.path());
    Model full(fullPath.path());
    ASSERT_NE(nullptr, half.handle());
    ASSERT_NE(nullptr, full.handle());
    const std::vector<float> stream = inputStream(18);
    const std::vector<Push> fromHalf = run(half, stream, kSinglePushes);
    const std::vector<Push> fromFull = run(full, stream, kSinglePushes);
    expectFrameCounts(fromHalf, kSingleCounts);
    EXPECT_TRUE(sameBits(concatenated(fromFull), concatenated(fromHalf)));
}

// Every record of the file cut short (in its name, in its body, before its last byte, at its start) and the
// output source cut short: each fails the load.
TEST(AllLayersModel, FileCutShortInAnyRecordFailsTheLoad) {
    for (const BodyFormat format : {BodyFormat{4106, Storage::Float16}, BodyFormat{4100, Storage::Float32}}) {
        SCOPED_TRACE(format.version);
        const ModelFile file = allLayersModel(format);
        const std::string whole = file.bytes();
        std::vector<size_t> cuts;
        size_t start = file.headerBytes().size() + sizeof(int32_t);  // after the layer count
        for (const LayerRecord& layer : file.layers) {
            ByteWriter record;
            writeLayer(record, layer);
            const size_t end = start + record.data().size();
            cuts.insert(cuts.end(), {start, start + 1, (start + end) / 2, end - 1});
            start = end;
        }
        ASSERT_EQ(whole.size(), start + sizeof(int32_t) + file.outputSource.size());
        cuts.insert(cuts.end(), {start, whole.size() - 1});
        TempFile path("cut.model");
        for (size_t length : cuts) {
            path.write(whole.substr(0, length));
            void* model = tarvoCreateModel(path.path().c_str());
            EXPECT_EQ(nullptr, model) << "cut at " << length << " of " << whole.size();
            tarvoDeleteModel(model);
        }
    }
}

}  // namespace
}  // namespace tarvo::test
