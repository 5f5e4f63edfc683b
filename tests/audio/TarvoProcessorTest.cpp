/*
 * Checks how TarvoProcessor loads models, scales their transform, frame and hop sizes to the input
 * rate in prepare, counts the cost of each stage, names and queues its output busses, reports
 * latency and recovers when a model throws partway through a block. sizedModel and namedModel
 * start from the support header's identityModel and change only the fields a test varies. Most
 * tests either call loadModels and then prepare on a processor built in the test, or use
 * preparedProcessor, which yields null when setup fails. Settings that break the model header fail
 * loadModels, while settings that only fail at the input rate fail prepare and leave the sizes at
 * 0.
 */
#include "audio/TarvoProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LayerBodies.h"
#include "ProcessorTestSupport.h"

namespace tarvo::test {
namespace {

// Rates that no scaling can use; the load and prepare tests feed them as either the model's rate
// or the input rate.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the rate and the three sizes differ from the identity model, so a failure points at the
// scaling and not at the layers.
ModelFile sizedModel(double rate, int fft, int frame, int hop) {
    ModelFile file = identityModel();
    file.sampleRate = rate;
    file.fftSize = fft;
    file.frameSize = frame;
    file.hopSize = hop;
    return file;
}

// The last name is the residual bus, so outputCount counts the others. For {"Voice", "Drums",
// "Rest"} it is 2, and an empty list would make it -1.
ModelFile namedModel(std::vector<std::string> names) {
    ModelFile file = identityModel();
    file.outputCount = static_cast<int>(names.size()) - 1;
    file.outputNames = std::move(names);
    return file;
}

// Copies the list into a vector so that EXPECT_EQ can compare it with a braced vector.
std::vector<std::string> namesOf(const std::list<std::string>& names) { return {names.begin(), names.end()}; }

// The factor is 2^k for the smallest k with 2^k at least inputRate / modelRate. For 48000 over
// 44100 the ratio is about 1.088, so k = 1 and 1024 becomes 2048. For 44100 over 48000 the ratio
// is about 0.919, so k = 0 and the sizes stay. A halved hop that lands on .5 goes to the even
// neighbour: 127.5 gives 128 and 126.5 gives 126.
TEST(TarvoProcessorSetUp, ScalesTheModelSizesByThePowerOfTwoThatFirstReachesTheRate) {
    const struct {
        const char* what;
        double modelRate;
        int fft, frame, hop;
        double inputRate;
        int32_t fftSize, frameSize, hopSize;
    } cases[] = {
        {"half the rate: k = -1", 44100.0, 1024, 1024, 256, 22050.0, 512, 512, 128},
        {"0.73 times: k = 0", 44100.0, 1024, 1024, 256, 44100.0 * 0.73, 1024, 1024, 256},
        {"the model's rate: k = 0", 44100.0, 1024, 1024, 256, 44100.0, 1024, 1024, 256},
        {"48000 for 44100: k = 1", 44100.0, 1024, 1024, 256, 48000.0, 2048, 2048, 512},
        {"twice the rate: k = 1", 44100.0, 1024, 1024, 256, 88200.0, 2048, 2048, 512},
        {"2.18 times: k = 2", 44100.0, 1024, 1024, 256, 44100.0 * 2.18, 4096, 4096, 1024},
        {"44100 for 48000 keeps the sizes", 48000.0, 512, 512, 128, 44100.0, 512, 512, 128},
        {"hop 255 halved rounds up to even", 44100.0, 1024, 1024, 255, 22050.0, 512, 512, 128},
        {"hop 253 halved rounds down to even", 44100.0, 1024, 1024, 253, 22050.0, 512, 512, 126},
        {"frame shorter than the transform", 44100.0, 1024, 768, 256, 48000.0, 2048, 1536, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto processor = preparedProcessor({sizedModel(c.modelRate, c.fft, c.frame, c.hop)}, 1, c.inputRate);
        ASSERT_NE(nullptr, processor);
        EXPECT_EQ(c.fftSize, processor->fftSize);
        EXPECT_EQ(c.frameSize, processor->frameSize);
        EXPECT_EQ(c.hopSize, processor->hopSize);
        // Frames per second follow the scaled hop and not the model's hop: 48000 / 512 = 93.75 in
        // the 48000-for-44100 case.
        EXPECT_DOUBLE_EQ(c.inputRate / c.hopSize, processor->framesPerSecond());
    }
}

// A transform costs the same per N log2 N at every size, 64 points to 2^20, with the calls and the block
// besides; no size just past the caches counts double.
TEST(ProcessorStageCost, TransformCostsTheSameAPointAtEverySize) {
    struct Case {
        int32_t fft;
        int32_t channels;
        int64_t work;  // N log2 N x 16 a channel, 512 a channel's call, 4,096 the block
    };
    // Worked from the rule in the field comment: 64 points give 64 × 6 × 16 = 6144, and 2^20
    // points give 2^20 × 20 × 16 = 335544320. Two channels double the per-point term and the 512
    // per call, while the 4096 for the block is added once.
    for (const Case& c : {Case{64, 1, 6144 + 512 + 4096}, Case{65536, 2, 33554432 + 1024 + 4096},
                          Case{131072, 2, 71303168 + 1024 + 4096}, Case{1 << 20, 1, 335544320 + 512 + 4096}}) {
        SCOPED_TRACE(c.fft);
        EXPECT_EQ(c.work, transformWork(c.fft, c.channels));
    }
}

// Shaping a bus costs its bins at one rate while its spectrum fits the recycled blocks, and up to the
// rate of fresh blocks once it is twice their size (4 MiB).
TEST(ProcessorStageCost, ShapingCostsItsBinsAtARateThatRisesOnlyPastTheRecycledBlocks) {
    struct Case {
        int32_t fft;
        int32_t channels;
        int64_t shaping;
    };
    // A spectrum of N points has N / 2 + 1 bins, so 4096 gives 2049 and 2^20 gives 524289. Only
    // the largest case uses the fresh-block rate.
    for (const Case& c : {Case{4096, 2, int64_t{2} * 2049 * kMaskShapingBinCost},
                          Case{262144, 2, int64_t{2} * 131073 * kMaskShapingBinCost},
                          Case{1 << 20, 2, int64_t{2} * 524289 * kFreshMaskShapingBinCost}}) {
        SCOPED_TRACE(c.fft);
        StageShape shape{.fftSize = c.fft, .frameSize = c.fft, .hopSize = c.fft / 4, .inputChannels = c.channels,
                         .outputChannels = c.channels, .modelInputChannels = c.channels,
                         .modelOutputChannels = c.channels};
        // Turning the masks off and taking the difference leaves just the shaping term, whatever
        // else busWork counts.
        const int64_t shaped = busWork(shape);
        shape.masks = false;
        EXPECT_EQ(c.shaping, shaped - busWork(shape));
    }
}

// The stages run at the scaled sizes, not the header's: at four times the model's rate every transform is of
// four times the points, and the count holds at least the forward and inverse transforms of both channels.
TEST(TarvoProcessorSetUp, StageCostsComeWithAPrepareOnePerModelAtTheScaledSizes) {
    ModelPaths paths({sizedModel(kRate, 1024, 1024, 256), sizedModel(kRate, 1024, 1024, 256)});
    TarvoProcessor processor;
    ASSERT_TRUE(processor.loadModels(paths.paths()));
    // Costs exist only after prepare, because they depend on the scaled sizes.
    EXPECT_TRUE(processor.stageCosts().empty());
    // Four times the rate gives k = 2, so 1024 points become 4096.
    const AudioFormat format = formatOf(2, 4.0 * kRate);
    ASSERT_TRUE(processor.prepare(format, format));
    ASSERT_EQ(4096, processor.fftSize);
    ASSERT_EQ(2u, processor.stageCosts().size());
    // 2 channels × 2 transforms (forward and inverse) × 4096 points × log2 4096 = 12 × the
    // per-point cost.
    const int64_t transforms = 2 * 2 * int64_t{4096} * 12 * kTransformCost;
    for (size_t m = 0; m < 2; ++m) {
        const ModelCost& own = processor.getModels()[m].frameCost;
        const ModelCost& counted = processor.stageCosts()[m];
        // stageCosts minus the model's own frameCost leaves what the stages add; it must cover at
        // least the transforms in both the work and the push-work counts.
        EXPECT_GE(counted.work - own.work, transforms) << m;
        EXPECT_GE(counted.pushWork - own.pushWork, transforms) << m;
        // At least the windows and the scratch frames of both channels.
        EXPECT_GE(counted.memory - own.memory, 2 * 2 * int64_t{4096}) << m;
    }

    // Loading a pair that the processor refuses also clears the costs from the earlier prepare, so
    // stale figures never outlive a failed load.
    ModelPaths broken({identityModel(), identityModel(2)});
    EXPECT_FALSE(processor.loadModels(broken.paths()));
    EXPECT_TRUE(processor.stageCosts().empty());
}

// Each model of a stem separator is held to the bounds with the stages it brings and those all share, as a
// processor of that model alone would be, and with the hand-off of every frame to its worker and back, which
// a model alone, run on the caller's thread, does not have.
TEST(TarvoProcessorSetUp, EachModelOfASeparatorIsCountedAsAProcessorOfItAlonePlusItsWorkersHandOff) {
    // Three models run on a pool and one runs on the caller's thread. Only work and pushWork gain
    // the hand-off cost, and memory must match exactly.
    const auto one = preparedProcessor({identityModel(2)}, 2);
    const auto three = preparedProcessor({identityModel(2), identityModel(2), identityModel(2)}, 2);
    ASSERT_NE(nullptr, one);
    ASSERT_NE(nullptr, three);
    ASSERT_EQ(1u, one->stageCosts().size());
    ASSERT_EQ(3u, three->stageCosts().size());
    for (const ModelCost& cost : three->stageCosts()) {
        EXPECT_EQ(one->stageCosts()[0].work + kWorkerHandOffCost, cost.work);
        EXPECT_EQ(one->stageCosts()[0].pushWork + kWorkerHandOffCost, cost.pushWork);
        EXPECT_EQ(one->stageCosts()[0].memory, cost.memory);
    }
}

TEST(TarvoProcessorSetUp, PrepareRefusesSettingsOutsideTheEngineAndKeepsTheSizes) {
    const struct {
        const char* what;
        ModelFile model;
        int32_t channels;
        double rate;
    } cases[] = {
        {"rate not a number", sizedModel(44100.0, 1024, 1024, 256), 1, kNaN},
        {"infinite rate", sizedModel(44100.0, 1024, 1024, 256), 1, kInf},
        {"rate 0", sizedModel(44100.0, 1024, 1024, 256), 1, 0.0},
        {"negative rate", sizedModel(44100.0, 1024, 1024, 256), 1, -48000.0},
        {"no channels", sizedModel(44100.0, 1024, 1024, 256), 0, 48000.0},
        {"rate so low the hop vanishes", sizedModel(44100.0, 1024, 1024, 256), 1, 1.0},
        {"rate so high the sizes leave int32", sizedModel(44100.0, 1024, 1024, 256), 1, 1e12},
        {"rate beyond any octave count", sizedModel(44100.0, 1024, 1024, 256), 1, 1e300},
        {"tiny model rate", sizedModel(1e-300, 1024, 1024, 256), 1, 48000.0},
        {"transform not a power of two", sizedModel(48000.0, 1000, 1000, 250), 1, 48000.0},
        {"transform shorter than the frame", sizedModel(48000.0, 512, 1024, 256), 1, 48000.0},
        {"frame shorter than two hops", sizedModel(48000.0, 1024, 1024, 513), 1, 48000.0},
        {"hop 0", sizedModel(48000.0, 1024, 1024, 0), 1, 48000.0},
    };
    // After each refusal fftSize and hopSize must still be 0, so a failed prepare leaves no
    // half-set sizes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelPaths paths({c.model});
        TarvoProcessor processor;
        ASSERT_TRUE(processor.loadModels(paths.paths()));
        const AudioFormat format = formatOf(c.channels, c.rate);
        EXPECT_FALSE(processor.prepare(format, format));
        EXPECT_EQ(0, processor.fftSize);
        EXPECT_EQ(0, processor.hopSize);
    }
}

// Unlike a bad input rate, a model rate that cannot be scaled fails already at load.
TEST(TarvoProcessorSetUp, ModelRatesThatCannotBeScaledFailTheLoad) {
    for (double rate : {kNaN, kInf, -kInf, 0.0, -44100.0}) {
        ModelFile file = identityModel();
        file.sampleRate = rate;
        EXPECT_FALSE(loads({file})) << rate;
    }
}

// With no model there are no sizes to scale, so prepare fails. configureStft on its own applies
// the header's sizes unscaled.
TEST(TarvoProcessorSetUp, PrepareBeforeAnyModelFailsAndConfigureStftAloneUsesTheModelSizes) {
    TarvoProcessor empty;
    const AudioFormat format = formatOf(1, kRate);
    EXPECT_FALSE(empty.prepare(format, format));
    EXPECT_EQ(0, empty.fftSize);

    ModelPaths paths({sizedModel(44100.0, 1024, 1024, 256)});
    TarvoProcessor processor;
    ASSERT_TRUE(processor.loadModels(paths.paths()));
    ASSERT_TRUE(processor.configureStft());
    EXPECT_EQ(1024, processor.fftSize);
    EXPECT_EQ(256, processor.hopSize);
}

// Only the transform size may differ between models; the rate, channel counts, frame and hop must
// match. A frame size of 0 is refused even when the hop and transform change with it.
TEST(TarvoProcessorSetUp, ModelsThatDisagreeAreRefused) {
    const ModelFile first = identityModel(2);
    const struct {
        const char* what;
        void (*change)(ModelFile&);
        bool loads;
    } cases[] = {
        {"same everything", [](ModelFile&) {}, true},
        {"other transform size", [](ModelFile& f) { f.fftSize = 2 * kFft; }, true},
        {"other rate", [](ModelFile& f) { f.sampleRate = 44100.0; }, false},
        {"other input channels", [](ModelFile& f) { f.numInputChannels = 1; }, false},
        {"other output channels", [](ModelFile& f) { f.numOutputChannels = 1; }, false},
        {"other frame size", [](ModelFile& f) { f.frameSize = kFft / 2; }, false},
        {"other hop", [](ModelFile& f) { f.hopSize = kHop / 2; }, false},
        {"frame size 0", [](ModelFile& f) { f.frameSize = 0; }, false},
        {"frame size 0, other hop and transform", [](ModelFile& f) { f.frameSize = 0, f.hopSize = 5, f.fftSize = 4096; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelFile second = first;
        c.change(second);
        EXPECT_EQ(c.loads, loads({first, second}));
    }
}

// The second model asks for four times the transform, yet the processor keeps the first model's
// size for both.
TEST(TarvoProcessorSetUp, TheFirstModelsTransformSizeServesAll) {
    ModelFile second = identityModel();
    second.fftSize = 4 * kFft;
    auto processor = preparedProcessor({identityModel(), second}, 1);
    ASSERT_NE(nullptr, processor);
    EXPECT_EQ(kFft, processor->fftSize);
}

// With one model every name becomes a bus, but only the non-residual outputs get queues, and no
// pool is started.
TEST(TarvoProcessorSetUp, OneModelGivesItsNamesItsQueuesAndNoPool) {
    ModelPaths paths({namedModel({"Voice", "Drums", "Rest"})});
    TarvoProcessor processor;
    ASSERT_TRUE(processor.loadModels(paths.paths()));
    EXPECT_EQ((std::vector<std::string>{"Voice", "Drums", "Rest"}), namesOf(processor.busNames));
    EXPECT_EQ(2u, processor.busQueues.size());
    EXPECT_EQ(nullptr, processor.threadPool);
}

// Outputs are listed in model order and followed by the first model's residual alone; RestC and
// RestD are dropped. The 4 queues are 2 + 1 + 1, and the pool has one thread for each of the 3
// models.
TEST(TarvoProcessorSetUp, SeveralModelsCollectTheirOutputsThenOneResidualAndStartOneWorkerEach) {
    ModelPaths three({namedModel({"A", "B", "RestA"}), namedModel({"C", "RestC"}), namedModel({"D", "RestD"})});
    TarvoProcessor processor;
    ASSERT_TRUE(processor.loadModels(three.paths()));
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D", "RestA"}), namesOf(processor.busNames));
    EXPECT_EQ(4u, processor.busQueues.size());
    ASSERT_NE(nullptr, processor.threadPool);
    EXPECT_EQ(3, processor.threadPool->getNumThreads());

    // One model afterwards runs on the pool that is there.
    ModelPaths one({namedModel({"E", "RestE"})});
    // The pool pointer is kept to show that a later single-model load reuses this pool rather than
    // replacing or dropping it.
    const ThreadPool* pool = processor.threadPool.get();
    ASSERT_TRUE(processor.loadModels(one.paths()));
    EXPECT_EQ(pool, processor.threadPool.get());
    EXPECT_EQ((std::vector<std::string>{"E", "RestE"}), namesOf(processor.busNames));
}

// The bus count is the sum of all outputs plus one residual, so 15 outputs, or 8 + 7, make 16 and
// load, while one more is refused. Any model with no output is refused, even next to one that has
// outputs.
TEST(TarvoProcessorSetUp, BussesBeyondTheGainCellsOrModelsWithoutOutputsAreRefused) {
    auto withOutputs = [](int count) {
        std::vector<std::string> names;
        for (int i = 0; i <= count; ++i) names.push_back("bus " + std::to_string(i));
        return namedModel(names);
    };
    const struct {
        const char* what;
        std::vector<ModelFile> models;
        bool loads;
    } cases[] = {
        {"15 outputs: 16 busses", {withOutputs(15)}, true},
        {"16 outputs: 17 busses", {withOutputs(16)}, false},
        {"8 + 7 outputs: 16 busses", {withOutputs(8), withOutputs(7)}, true},
        {"8 + 8 outputs: 17 busses", {withOutputs(8), withOutputs(8)}, false},
        {"no output", {withOutputs(0)}, false},
        {"a second model without output", {withOutputs(1), withOutputs(0)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.loads, loads(c.models));
    }
}

// The load is refused because output unpacking would walk more rows than input packing produces;
// an output packing equal to the input's loads.
TEST(TarvoProcessorSetUp, OutputPackingThatWouldReadPastThePackedRowsIsRefused) {
    ModelFile file = identityModel();
    file.inputPacking = {.code = 6, .split = 1, .count = 8, .band = 4};  // 3 packed rows
    file.outputPacking = {.code = 4, .count = 9};                        // unpacking walks 9
    EXPECT_FALSE(loads({file}));
    file.outputPacking = {.code = 6, .split = 1, .count = 8, .band = 4};
    EXPECT_TRUE(loads({file}));
}

// The load stops at the missing second path: the first model keeps its transform size, and the
// third slot stays at its default of 0 because it was never read.
TEST(TarvoProcessorSetUp, AMissingFileStopsTheLoadBeforeTheModelsAfterIt) {
    ModelPaths good({identityModel(), identityModel()});
    TarvoProcessor processor;
    EXPECT_FALSE(processor.loadModels({good.paths()[0], good.paths()[0] + ".missing", good.paths()[1]}));
    EXPECT_EQ(kFft, processor.models[0].fftSize);
    EXPECT_EQ(0, processor.models[2].fftSize);
}

// Prepared at 48000 for a 44100 model (k = 1), the reload rescales the new 512-point model to 1024
// at once, with no new prepare.
TEST(TarvoProcessorSetUp, ReloadingAPreparedProcessorRescalesForItsRate) {
    auto processor = preparedProcessor({sizedModel(44100.0, 1024, 1024, 256)}, 1, 48000.0);
    ASSERT_NE(nullptr, processor);
    ModelPaths other({sizedModel(44100.0, 512, 512, 128)});
    ASSERT_TRUE(processor->loadModels(other.paths()));
    EXPECT_EQ(1024, processor->fftSize);
    EXPECT_EQ(256, processor->hopSize);

    // Sizes the engine cannot run at that rate fail the reload.
    ModelPaths broken({sizedModel(44100.0, 1000, 1000, 250)});
    // A transform of 1000 points is not a power of two, so the reload fails at the current rate.
    EXPECT_FALSE(processor->loadModels(broken.paths()));
}

// The delayed model holds 3 frames. At 48000 the hop scales from 256 to 512, so it adds 3 × 512 =
// 1536 on top of the base latency, for every block size tried, 0 included.
TEST(TarvoProcessorSetUp, LatencyAddsTheLongestModelDelayInScaledHops) {
    ModelFile quick = sizedModel(44100.0, 1024, 1024, 256);
    ModelFile late = delayedModel(3);
    late.sampleRate = 44100.0;
    late.fftSize = late.frameSize = 1024;
    late.hopSize = 256;
    auto processor = preparedProcessor({quick, late}, 1, 48000.0);
    ASSERT_NE(nullptr, processor);
    ASSERT_EQ(512, processor->hopSize);
    for (int32_t block : {512, 100, 0}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(1536 + processor->BaseSpectralProcessor::getLatency(block), processor->getLatency(block));
    }
}

// A model branch that reaches no output delays no bus: only the delay on the way to the output counts.
TEST(TarvoProcessorSetUp, LatencyLeavesOutModelBranchesThatReachNoOutput) {
    // A self-attention layer with a delay of 4, fed from the input but reaching no output; if it
    // counted, the latency would grow by 4 hops.
    const SelfAttentionParams attention{.bins = 2 * kBins,
                                        .channels = 1,
                                        .mix = {1.0f},
                                        .bias = std::vector<float>(2 * kBins, 0.0f),
                                        .delay = 4,
                                        .history = {}};
    const LayerRecord dead{
        .name = "dead", .typeCode = 19, .inputs = {"input"}, .body = selfAttentionBody(attention, {})};
    struct Case {
        const char* what;
        ModelFile file;
        int64_t frames;
    };
    // The expected frames are 0 and 3, so the dead branch's 4 never shows up, whether or not the
    // live path has a delay of its own.
    Case cases[] = {{"input to output", identityModel(), 0}, {"delayed by 3", delayedModel(3), 3}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.file.layers.push_back(dead);
        auto processor = preparedProcessor({c.file}, 1);
        ASSERT_NE(nullptr, processor);
        for (int32_t block : {kHop, 3})
            EXPECT_EQ(c.frames * kHop + processor->BaseSpectralProcessor::getLatency(block),
                      processor->getLatency(block));
    }
}

// Before any load every gain cell is 1, every shaping is flat and there are no busses, with or
// without the residual.
TEST(TarvoProcessorSetUp, ConstructionSetsUnitGainsFlatShapingsAndTheHighBandFill) {
    TarvoProcessor processor;
    for (int32_t bus = 0; bus < kMaxBusses; ++bus) {
        EXPECT_EQ(1.0f, processor.getGain(bus));
        EXPECT_EQ(0.0f, processor.getShaping(bus));
    }
    EXPECT_TRUE(processor.isHighBandFillEnabled());
    EXPECT_EQ(0, processor.getNumOfOutputBusses(true));
    EXPECT_EQ(0, processor.getNumOfOutputBusses(false));
}

// The bool picks whether the residual is counted (3) or not (2). An index outside the busses,
// negative or past the end, gives an empty name instead of failing.
TEST(TarvoProcessorSetUp, BusQueriesCountAndNameTheBusses) {
    ModelPaths paths({namedModel({"Voice", "Drums", "Rest"})});
    TarvoProcessor processor;
    ASSERT_TRUE(processor.loadModels(paths.paths()));
    EXPECT_EQ(3, processor.getNumOfOutputBusses(true));
    EXPECT_EQ(2, processor.getNumOfOutputBusses(false));
    EXPECT_EQ("Voice", processor.getOutputBusName(0));
    EXPECT_EQ("Rest", processor.getOutputBusName(2));
    EXPECT_EQ("", processor.getOutputBusName(3));
    EXPECT_EQ("", processor.getOutputBusName(-1));
    EXPECT_EQ(1u, processor.getModels().size());
}

// Covers an empty path, an absolute path and a relative path with a space and a non-ASCII letter.
TEST(TarvoProcessorSetUp, CopyPathStringKeepsThePath) {
    for (const std::string path : {"", "/tmp/model.bin", "relative/ü name.bin"}) EXPECT_EQ(path, copyPathString(path));
}

// A model that fails mid-block: the hops finished before it come out with the next block, with one model
// as with several on the pool.
TEST(TarvoProcessorErrors, HopsFinishedBeforeAModelFailsComeWithTheNextBlock) {
    // The frame counter lives in a shared atomic so that the spliced layer's copy of it stays
    // valid and can be counted from a pool worker when there are several models.
    for (const size_t modelCount : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(modelCount);
        auto processor = preparedProcessor(std::vector<ModelFile>(modelCount, sizedModel(kRate, 16, 8, 4)), 1);
        ASSERT_NE(nullptr, processor);
        ASSERT_EQ(modelCount > 1, processor->threadPool != nullptr);
        auto frames = std::make_shared<std::atomic<int>>(0);
        splice(processor->models.back(), [frames](TestLayer& layer, const Tensor& frame) {
            // fetch_add returns the count before adding, so the throw comes on the fourth frame
            // the spliced model sees.
            if (frames->fetch_add(1) == 3) throw std::runtime_error("model");
            return layer.emit(frame);
        });
        // 4 primed zeros and 16 samples cut four frames; the fourth fails after two hops are finished.
        EXPECT_THROW(processor->process(Signal32(1, 16, 0.25f)), std::runtime_error);
        // The second block returns its 24 samples plus the two hops of 4 finished before the
        // throw: 24 + 8 = 32.
        EXPECT_EQ(32, processor->process(Signal32(1, 24, 0.25f)).numSamples);
    }
}

}  // namespace
}  // namespace tarvo::test
