// Shapes that stress one term of the load-time cost count each, at sizes whose frames would really cost
// past the bounds of src/nn/ModelLimits.h: every load must refuse them, the reader's and the C interface's,
// for a model alone, a processor and a stem separator. Files whose processors' own stages would cost past
// the bounds load as models, and no processor takes them.
// Frames that read far past the caches, a layer's share within them, are refused or counted at what reads
// from memory cost. The files are only loaded, never run. The tensor road must refuse pushes far wider than
// the header packs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostileShapes.h"
#include "LoadedModel.h"
#include "MemoryInputStream.h"
#include "ModelTestSupport.h"
#include "nn/LayerRegistry.h"
#include "nn/ModelLimits.h"
#include "nn/NeuralModel.h"
#include "platform/Memory.h"
#include "TarvoEngine.h"
#include "TempFile.h"

namespace tarvo::test {
namespace {

// The file is built when the case runs: every run of the test program lists the cases.
struct HostileCase {
    const char* name;  // the test's name
    const char* what;
    std::function<ModelFile()> build;
};

std::vector<HostileCase> hostileCases() {
    return {
        // The shapes that stress one push come at a hop of 4,096 (11.7 pushes a second), so that the bound on
        // each push refuses them and the bound per second need not.
        {"BurstOfTinyFrames", "8.2 million one-value frames a push through 8 ReLUs at a hop of 4,096",
         [] { return upsampledTinyFrames({127, 127, 127, 4}, 8, 4096); }},
        {"SumHoldingTinyFrames", "a sum that holds 16.4 million one-value frames",
         [] { return longHeldJoin({127, 127, 8}, 127, JoinKind::add); }},
        {"ConcatenationHoldingTinyFrames", "a concatenation that holds 16.4 million one-value frames",
         [] { return longHeldJoin({127, 127, 8}, 127, JoinKind::concat); }},
        {"WideOneChannelConvolution", "8,000 frequency taps on 4.16 million rows of one channel at a hop of 4,096",
         [] { return wideFreqConv(8000, 32767 * 127, 1, 4096); }},
        {"LongAttentionHistory", "attention over 1,000 frames of 1,024 x 64 at a hop of 32",
         [] { return longAttentionHistory(1000, 64, 1024); }},
        {"WideDense", "a dense layer across 2,048 bins at a hop of 4", [] { return wideDense(2048, 1, 4); }},
        {"UpsamplersBelowAWideSum", "200 upsamplers below a sum of 8,000 branches, 4.8 million steps back",
         [] { return upsamplersBelowAWideSum(8000, 200); }},
        // 2^22 weights and a ring of 2^22 levels read for every frame of one value, 48,000 frames a second.
        {"LongPreNorm", "a level smoothed over 2^22 frames at a hop of 1", [] { return longPreNorm(1 << 22, 1); }},
        // A ring of 256 MB read in full every frame, 12,000 frames a second.
        {"LongTimeFilter", "8,192 time taps on frames of 8,192 x 1 at a hop of 4",
         [] { return longTimeFilter(8192, 8192, 4); }},
        {"ThousandRowNorms", "1,000 RMS norms on frames of 163,835 x 1, four vector calls a row",
         [] { return wideNorms(163835, 1000, 4096); }},
        {"SoftplusLayers", "64 softplus layers on frames of 163,835 x 1 at a hop of 20",
         [] { return wideSoftplus(163835, 64, 20); }},
        // Just under the size from which laying a frame out by phase costs a cache line a value.
        {"PhaseSplitConvolutions", "200 convolutions of frequency stride 127 on frames of 262,128 x 1",
         [] { return phaseSplitConvs(2064, 127, 200); }},
        // 34 MB of file, 1 GB of packed weights.
        {"PackedFloat16Convolutions", "four float16 convolutions of 2^22 frequency taps",
         [] { return widePackedConvs(1 << 22, 4); }},
    };
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.what; }

class HostileShape : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileShape, EveryLoadRefusesIt) {
    const HostileCase& c = GetParam();
    const std::string bytes = c.build().bytes();
    NeuralModel<float> model;
    EXPECT_FALSE(model.read(std::make_shared<MemoryInputStream>(bytes))) << c.what;

    TempFile path("hostile.model");
    path.write(bytes);
    void* handle = tarvoCreateModel(path.path().c_str());
    EXPECT_EQ(nullptr, handle) << c.what;
    tarvoDeleteModel(handle);
    void* processor = tarvoCreateProcessor(path.path().c_str(), 2, 48000.0);
    EXPECT_EQ(nullptr, processor) << c.what;
    tarvoDeleteProcessor(processor);
    const char* paths[] = {path.path().c_str(), path.path().c_str()};
    void* separator = tarvoCreateStemSeparator(2, paths, 2, 48000.0);
    EXPECT_EQ(nullptr, separator) << c.what;
    tarvoDeleteProcessor(separator);
}

INSTANTIATE_TEST_SUITE_P(HostileShapes, HostileShape, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// Frames whose layers each read less than a core's caches hold, together far past the last-level cache, at
// hops that make them heavy per second of audio or bursts that make them heavy per push: each push reads
// `farFloats` floats from memory, which cost far more than the cached reads of one layer alone. Loading
// either refuses the file or counts each of those floats at kFarReadFloor units at least, so that the bounds
// on the count keep what such a file really costs within them.
struct WorkingSetCase {
    const char* name;
    const char* what;
    std::function<ModelFile()> build;
    double farFloats;  // in the busiest push
};

// Units a float read from memory costs at least: the calibration's WorkingSet points measure 10 (a packed
// mix read once) to 27 (rows of a wide frame) against the convolution yardstick.
constexpr double kFarReadFloor = 8.0;

double preNormChainFloats(int layers) {
    double floats = 0.0;
    for (int i = 0; i < layers; ++i) floats += 2.0 * double(1 << (13 + i % 3));  // weights and ring
    return floats;
}

std::vector<WorkingSetCase> workingSetCases() {
    return {
        {"PreNormChain", "1,000 pre-norms of 2^13 to 2^15 taps on frames of one value at a hop of 4",
         [] { return preNormChain(1000, 4); }, preNormChainFloats(1000)},
        {"OneBinConvChain", "500 1x1 convolutions of 248 channels on one bin at a hop of 4",
         [] { return oneBinConvChain(500, 248, 4); }, 500.0 * 248 * 248},
        {"OneBinAttention", "self-attention of 4,096 channels on one bin at a hop of 1",
         [] { return oneBinAttention(4096, {}, 1); }, 4096.0 * 4096},
        {"OneBinAttentionBursts", "the same behind upsamplers of strides 32 and 48 at a hop of 4,096",
         [] { return oneBinAttention(4096, {32, 48}, 4096); }, 1536.0 * 4096 * 4096},
        // The taps' reads and the wide frame's values, written once.
        {"WideRowRescales", "50 rescales of 256 x 32 taps over rows of 1,536 channels, 200 MB, at a hop of 256",
         [] { return wideRowRescales(256, 127, 1536, 50, 32, 256); }, 50.0 * 256 * 32 * 1536 + 256.0 * 127 * 1536},
    };
}

void PrintTo(const WorkingSetCase& c, std::ostream* out) { *out << c.what; }

class WorkingSetShape : public ::testing::TestWithParam<WorkingSetCase> {};

TEST_P(WorkingSetShape, IsRefusedOrCountsItsReadsFromMemory) {
    const WorkingSetCase& c = GetParam();
    NeuralModel<float> model;
    if (!model.read(std::make_shared<MemoryInputStream>(c.build().bytes()))) {
        SUCCEED() << "refused at load";
        return;
    }
    EXPECT_GE(static_cast<double>(model.frameCost.pushWork), kFarReadFloor * c.farFloats)
        << c.what << ": loads, its busiest push counted at " << model.frameCost.pushWork << " units for "
        << c.farFloats << " floats read from memory";
}

INSTANTIATE_TEST_SUITE_P(HostileShapes, WorkingSetShape, ::testing::ValuesIn(workingSetCases()),
                         [](const ::testing::TestParamInfo<WorkingSetCase>& info) { return info.param.name; });

// Files that load as models, whose processors would run stages far costlier than the files' frames, at the
// processor rate that makes them so. At the header's own rate and a hop of 4,096 samples the same header
// makes a processor.
struct HostileProcessorCase {
    const char* name;
    const char* what;
    double rate;  // the processor's
    double headerRate;
    std::function<ModelFile(int hop)> build;
};

std::vector<HostileProcessorCase> hostileProcessorCases() {
    return {
        // 3,000 frames a second of FFT 2^20 at 192 kHz.
        {"ScaledBareHeader", "FFT 16,384 at a hop of 1 at 3 kHz, run at 192 kHz: FFT 2^20 at a hop of 64", 192000.0,
         3000.0, [](int hop) { return bareProcessorHeader(16384, hop, 3000.0); }},
        {"ScaledHeaderOf15Busses", "the same with 15 busses to unpack, shape and mix", 192000.0,
         3000.0, [](int hop) { return bareProcessorHeader(16384, hop, 3000.0, 15); }},
        // 192,000 frames a second of FFT 16,384, no scaling.
        {"UnscaledHeaderAt192kHz", "FFT 16,384 at a hop of 1 at 192 kHz", 192000.0,
         192000.0, [](int hop) { return bareProcessorHeader(16384, hop, 192000.0); }},
    };
}

void PrintTo(const HostileProcessorCase& c, std::ostream* out) { *out << c.what; }

class HostileProcessorShape : public ::testing::TestWithParam<HostileProcessorCase> {};

TEST_P(HostileProcessorShape, TheModelLoadsAndNoProcessorTakesIt) {
    const HostileProcessorCase& c = GetParam();
    TempFile path("hostile.model");
    path.write(c.build(1).bytes());
    void* model = tarvoCreateModel(path.path().c_str());
    EXPECT_NE(nullptr, model) << c.what;
    tarvoDeleteModel(model);
    void* processor = tarvoCreateProcessor(path.path().c_str(), 2, c.rate);
    EXPECT_EQ(nullptr, processor) << c.what;
    tarvoDeleteProcessor(processor);
    const char* paths[] = {path.path().c_str(), path.path().c_str()};
    void* separator = tarvoCreateStemSeparator(2, paths, 2, c.rate);
    EXPECT_EQ(nullptr, separator) << c.what;
    tarvoDeleteProcessor(separator);

    TempFile tame("tame.model");
    tame.write(c.build(4096).bytes());
    void* tameProcessor = tarvoCreateProcessor(tame.path().c_str(), 2, c.headerRate);
    EXPECT_NE(nullptr, tameProcessor) << c.what << ", at the header's rate and a hop of 4,096";
    tarvoDeleteProcessor(tameProcessor);
}

INSTANTIATE_TEST_SUITE_P(HostileShapes, HostileProcessorShape, ::testing::ValuesIn(hostileProcessorCases()),
                         [](const ::testing::TestParamInfo<HostileProcessorCase>& info) { return info.param.name; });

// Ladders of sums between a strided convolution and the transposed convolution that holds frames for its
// flushes, 2^20 paths long. A flush goes down the first path, which releases what is held, and the other
// paths find nothing held and are not walked: such ladders cost little (microseconds a push against the
// milliseconds of a small convolution stack in the calibration benchmark), so they load and stream.
TEST(HostileShapes, FlushLaddersLoadAndStream) {
    const struct {
        const char* what;
        ModelFile file;
    } cases[] = {
        {"a flush a push down 2^20 paths at a hop of 16", flushLadder(2, 20, 2, 16)},
        {"126 flushes a push down 2^20 paths at a hop of 4,096", flushLadder(127, 20, 127, 4096)},
    };
    for (const auto& c : cases) {
        const LoadedModel model(c.file);
        ASSERT_NE(nullptr, model.handle()) << c.what;
        for (int t = 0; t < 16; ++t) {
            ASSERT_NO_THROW(model.add({1, 1, 1}, {1.0f})) << c.what << ", push " << t;
            // Two frames a model frame come out; the first push's second waits for the next push's flush.
            const std::vector<int32_t> shape = model.shape();
            ASSERT_EQ((std::vector<int32_t>{t == 0 ? 1 : 2, 1, 1}), shape) << c.what << ", push " << t;
        }
    }
}

// A strided convolution whose off-grid frames send flushes past 2^17 ReLUs, none of which can hold a frame,
// to the upsampler that holds the convolution's frames for them. A flush that looked at every consumer would
// cost far more than loading counts; looking only where holders can be, the shapes load (one at a hop of 2,
// 24,000 pushes a second) or are refused for the ReLUs' own work, and stream: one frame a push, the value of
// the last frame on the convolution's grid.
TEST(HostileShapes, FlushesPassWideFanOutsBy) {
    const struct {
        int stride;
        int hop;
    } cases[] = {{127, 2}, {8, 128}, {2, 2}};
    for (const auto& c : cases) {
        const std::string what = "stride " + std::to_string(c.stride) + ", hop " + std::to_string(c.hop);
        NeuralModel<float> model;
        if (!model.read(std::make_shared<MemoryInputStream>(flushFanOut(c.stride, 1 << 17, c.hop).bytes()))) {
            SUCCEED() << what << ": refused at load";
            continue;
        }
        const BaseLayer<float>& conv = *model.inputLayer->consumers.front();
        EXPECT_EQ(1u + (1 << 17), conv.consumers.size()) << what;
        EXPECT_EQ(1u, conv.flushConsumers.size()) << what << ": its flushes go to the upsampler alone";
        for (int t = 0; t < 2 * c.stride + 2; ++t) {
            const Tensor out = push(model, makeTensor({1, 1, 1}, {static_cast<float>(t + 1)}));
            ASSERT_EQ((std::vector<int32_t>{1, 1, 1}), out.shape) << what << ", push " << t;
            EXPECT_EQ(static_cast<float>(t / c.stride * c.stride + 1), out.values()[0]) << what << ", push " << t;
        }
    }
}

// The same flushes into ReLUs that are summed before the upsampler: every ReLU leads to a holder, so each
// flush looks at all of them, which loading lists for the count. Each path that finds the upsampler holding releases a
// frame, so frames may come before their push; they come in order, each the sum of the ReLUs of the last
// on-grid frame. The widest is refused.
TEST(HostileShapes, FlushesIntoWideJoinsCountEveryConsumerTheyLookAt) {
    const struct {
        int stride;
        int width;
        int hop;
    } cases[] = {{127, 1 << 17, 2}, {127, 4096, 2}, {8, 64, 128}, {2, 3, 2}};
    for (const auto& c : cases) {
        const std::string what = "stride " + std::to_string(c.stride) + ", width " + std::to_string(c.width);
        NeuralModel<float> model;
        if (!model.read(std::make_shared<MemoryInputStream>(flushFanIn(c.stride, c.width, c.hop).bytes()))) {
            EXPECT_EQ(1 << 17, c.width) << what << ": refused at load";
            continue;
        }
        // The convolution's flushes look at every ReLU, and the count knows it; each ReLU they pass looks
        // only at the join. A flush from above the convolution would pass it and look at every ReLU.
        const FlowGraph& graph = model.flowGraph();
        const auto placeOf = [&graph](const BaseLayer<float>* layer) {
            size_t place = 0;
            while (place < graph.size() && &graph.layer(place) != layer) ++place;
            return place;
        };
        const size_t conv = placeOf(model.inputLayer->consumers.front());
        const size_t input = placeOf(model.inputLayer.get());
        ASSERT_LT(conv, graph.size()) << what;
        ASSERT_LT(input, graph.size()) << what;
        EXPECT_EQ(c.width, graph.flushPaths(conv).listed) << what;
        EXPECT_EQ(1, graph.flushPaths(conv).widest) << what;
        EXPECT_EQ(1, graph.flushPaths(input).listed) << what;
        EXPECT_EQ(c.width, graph.flushPaths(input).widest) << what;
        std::vector<float> frames;
        const int pushes = 2 * c.stride + 2;
        for (int t = 0; t < pushes; ++t) {
            const Tensor out = push(model, makeTensor({1, 1, 1}, {static_cast<float>(t + 1)}));
            if (out.shape.empty()) continue;
            ASSERT_EQ(3u, out.shape.size()) << what << ", push " << t;
            for (int32_t f = 0; f < out.shape[0]; ++f) frames.push_back(out.values()[f]);
        }
        ASSERT_GE(frames.size(), static_cast<size_t>(pushes)) << what;
        for (size_t k = 0; k < frames.size(); ++k)
            ASSERT_EQ(static_cast<float>(c.width) * static_cast<float>(k / c.stride * c.stride + 1), frames[k])
                << what << ", frame " << k;
    }
}

// The widest join a file can write, 32,767 inputs of ReLUs of one frame each a model frame, loads: a frame's
// share of the walks over the queues does not grow with the inputs. Every result sums all of them.
TEST(HostileShapes, TheWidestJoinAFileCanWriteLoadsAndSumsEveryInput) {
    constexpr int kWidth = 32767;
    NeuralModel<float> model;
    ASSERT_TRUE(model.read(std::make_shared<MemoryInputStream>(flushFanIn(1, kWidth, 1024).bytes())));
    for (int t = 0; t < 3; ++t) {
        const Tensor out = push(model, makeTensor({1, 1, 1}, {static_cast<float>(t + 1)}));
        ASSERT_EQ((std::vector<int32_t>{1, 1, 1}), out.shape) << "push " << t;
        EXPECT_EQ(static_cast<float>(kWidth) * static_cast<float>(t + 1), out.values()[0]) << "push " << t;
    }
}

// The header packs one bin, and the load counted 1,024 frames of one value a push; the graph takes frames of
// any number of rows, and a tensor of 2^20 rows would make 1,024 frames of 2^20 values, 2^30 floats, in one
// push. The push is refused before any layer sees it, so the stream goes on as if it never came.
TEST(HostileShapes, TensorRoadRefusesTensorsWiderThanTheHeader) {
    const ModelFile file = tensorRoadWideHeader();
    const LoadedModel pushed(file);
    const LoadedModel fresh(file);
    ASSERT_NE(nullptr, pushed.handle());
    ASSERT_NE(nullptr, fresh.handle());

    constexpr int32_t kRows = 1 << 20;
    EXPECT_THROW(pushed.add({1, kRows, 1}, std::vector<float>(size_t{kRows}, 0.5f)), std::invalid_argument);

    for (const float value : {0.25f, -1.0f, 2.0f}) {
        ASSERT_NO_THROW(pushed.add({1, 1, 1}, {value})) << value;
        fresh.add({1, 1, 1}, {value});
        EXPECT_EQ(fresh.shape(), pushed.shape()) << value;
        EXPECT_EQ(fresh.values(), pushed.values()) << value;
    }
}

// Layers no frame reaches below a silent attention layer: convolutions of 2^16 input channels, a pre-norm of
// 2^20 taps and attention mixing 1,024 channels. Loaded, they hold their records as converted and nothing
// more: the same model without them holds that much less, and the whole stays within what loading counted
// with their records besides. Packing the convolutions alone would take 16 MB past their 1 MB of records.
TEST(HostileShapes, LayersNoFrameReachesHoldOnlyTheirRecords) {
    constexpr int64_t kSlack = int64_t{64} << 10;
    const UnreachedBranchModel with = unreachedBranch(true);
    const UnreachedBranchModel without = unreachedBranch(false);
    const std::string withBytes = with.file.bytes(), withoutBytes = without.file.bytes();

    const int64_t start = platform::liveBlockBytes();
    NeuralModel<float> bare;
    ASSERT_TRUE(bare.read(std::make_shared<MemoryInputStream>(withoutBytes)));
    const int64_t bareHeld = platform::liveBlockBytes() - start;

    const int64_t before = platform::liveBlockBytes();
    NeuralModel<float> model;
    if (!model.read(std::make_shared<MemoryInputStream>(withBytes))) {
        SUCCEED() << "refused at load";
        return;
    }
    const int64_t held = platform::liveBlockBytes() - before;
    const int64_t records = 4 * with.unreachedRecordFloats;
    EXPECT_LE(held - bareHeld, records + kSlack)
        << "the unreached layers hold " << held - bareHeld << " bytes for " << records << " bytes of records";
    const int64_t counted = 4 * (model.frameCost.memory + model.frameCost.weights) + records;
    EXPECT_LE(held, counted + kSlack) << "the model holds " << held << " bytes, " << counted << " counted";
}

// Records that are small for what reading them builds. Joins of no input make a layer object, a map entry and
// a place in the graph each, which loading counts in the memory bound as they are read: a file of millions of
// them passes the bound and is refused without building the rest. At the sizes here the count only grows with
// them, by what the allocator holds for such a layer (450 bytes, see LayerObjectsAllocationTest.cpp) at
// least and not much more.
TEST(RecordFloods, EmptyJoinsCountTheirObjectsAsTheyAreRead) {
    NeuralModel<float> few;
    NeuralModel<float> many;
    ASSERT_TRUE(few.read(std::make_shared<MemoryInputStream>(emptyJoins(1000).bytes())));
    ASSERT_TRUE(many.read(std::make_shared<MemoryInputStream>(emptyJoins(21000).bytes())));
    const double perJoin = static_cast<double>(many.objectFloats - few.objectFloats) / 20000.0;
    EXPECT_GE(perJoin, 450.0 / 4.0);
    EXPECT_LE(perJoin, 800.0 / 4.0);
    EXPECT_GE(many.frameCost.memory - few.frameCost.memory, many.objectFloats - few.objectFloats);
}

// Frequency rescales of one-tap entries load, their tables counted; concatenations that each name the same
// many layers are read whole, their links counted, and refused for the work of walking so many queues a frame.
// Reading either takes time in proportion to the file.
TEST(RecordFloods, RescalesLoadAndWideConcatenationsAreRefused) {
    NeuralModel<float> rescales;
    ASSERT_TRUE(rescales.read(std::make_shared<MemoryInputStream>(oneTapRescales(4, 32767).bytes())));
    EXPECT_LE(rescales.frameCost.memory, kMaxFrameMemory);

    const ModelFile concats = concatsOfTheSameLayers(32767, 4);
    NeuralModel<float> model;
    EXPECT_FALSE(model.read(std::make_shared<MemoryInputStream>(concats.bytes())));
    EXPECT_GE(model.objectFloats, int64_t{4} * 32767 * kJoinLinkBytes / 4);
    TempFile path("concats.model");
    path.write(concats.bytes());
    EXPECT_EQ(nullptr, tarvoCreateModel(path.path().c_str()));
}

}  // namespace
}  // namespace tarvo::test
