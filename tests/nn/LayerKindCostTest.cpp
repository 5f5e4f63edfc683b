// Every layer kind counts what its own code spends: each kind the registry builds, taken from a model that
// holds one of each, reports work and memory for the frames that reach it. And reads of weights and state
// are counted smoothly by how much is read, so that no shape just below a cache size reads cheap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AllLayersModel.h"
#include "MemoryInputStream.h"
#include "nn/FrameFlow.h"
#include "nn/LayerRegistry.h"
#include "nn/NeuralModel.h"
#include "platform/Memory.h"

namespace tarvo::test {
namespace {

// Type codes are int16 fields; the registry answers for those it builds.
std::set<int> registeredCodes() {
    std::set<int> codes;
    for (int code = 0; code < 256; ++code)
        if (findLayerFactory(code) != nullptr) codes.insert(code);
    return codes;
}

TEST(LayerKindCost, EveryRegisteredKindCountsWorkAndMemoryForItsFrames) {
    const ModelFile file = all_layers::allLayersModel({});
    std::set<int> inModel;
    for (const LayerRecord& record : file.layers) inModel.insert(record.typeCode);
    const std::set<int> registered = registeredCodes();
    ASSERT_FALSE(registered.empty());
    for (const int code : registered) EXPECT_TRUE(inModel.count(code) != 0) << "no layer of type code " << code;

    NeuralModel<float> model;
    ASSERT_TRUE(model.read(std::make_shared<MemoryInputStream>(file.bytes())));
    // Each layer is handed the frames its inputs hand on, in file order, as loading follows them.
    std::map<std::string, FrameFlow> shapes{{"input", {all_layers::kBins, all_layers::kChannels}}};
    for (const LayerRecord& record : file.layers) {
        SCOPED_TRACE(record.name + " (type code " + std::to_string(record.typeCode) + ")");
        std::vector<FrameFlow> inputs;
        for (const std::string& input : record.inputs) inputs.push_back(shapes.at(input));
        FlowCost cost;
        const FrameFlow out = model.layers.at(record.name)->flow(inputs, cost);
        ASSERT_TRUE(out.passes());
        shapes[record.name] = out;
        EXPECT_GT(cost.perFrameIn.work + cost.perFrameOut.work, 0);
        EXPECT_GT(cost.perFrameIn.memory + cost.perFrameOut.memory + cost.state, 0);
    }
}

// A layer with weights counts the floats of its record's tensors as its weights, which the file's size bounds;
// its padded or packed copies count as state.
TEST(LayerKindCost, KindsWithWeightsCountTheFloatsOfTheirRecord) {
    const ModelFile file = all_layers::allLayersModel({});
    NeuralModel<float> model;
    ASSERT_TRUE(model.read(std::make_shared<MemoryInputStream>(file.bytes())));
    const all_layers::Weights w([](float v) { return v; });
    // Floats of the record's own tensors; packed copies come on top.
    const std::map<std::string, int64_t> recorded = {
        {"enc", int64_t(w.enc.weights.size() + w.enc.bias.size())},
        {"sep", int64_t(w.sepTime.size() + w.sepFreq.size())},
        {"att", int64_t(w.att.mix.size() + w.att.bias.size() + w.att.history.size())},
        {"dense", int64_t(w.denseWeights.size() + w.denseBias.size())},
        {"norm", int64_t(w.normGain.size() + w.normBias.size())},
        {"dec", int64_t(w.dec.weights.size() + w.dec.bias.size())},
        {"pre", int64_t(w.preWeights.size())},
    };
    // The frames each of those layers takes in the model.
    const std::map<std::string, FrameFlow> frames = {
        {"enc", {all_layers::kBins, all_layers::kChannels}},   {"sep", {all_layers::kCodeBins, all_layers::kHidden}},
        {"att", {all_layers::kCodeBins, all_layers::kHidden}}, {"dense", {all_layers::kCodeBins, all_layers::kJoined}},
        {"norm", {all_layers::kCodeBins, all_layers::kJoined}}, {"dec", {all_layers::kCodeBins, all_layers::kJoined}},
        {"pre", {all_layers::kBins, all_layers::kChannels}},
    };
    for (const auto& [name, floats] : recorded) {
        SCOPED_TRACE(name);
        FlowCost cost;
        ASSERT_TRUE(model.layers.at(name)->flow({frames.at(name)}, cost).passes());
        EXPECT_EQ(cost.weights, floats);
    }
}

// Read costs per float, worked by hand from the level sizes and costs of each pattern: flat inside a level,
// in proportion between two.
TEST(ReadCost, RisesLinearlyPerFloatBetweenTheLevels) {
    struct Case {
        int64_t workingSet;
        double core, shared, memory;  // the weight of each level's cost
    };
    const int64_t coreMiddle = (kCachedFloats + kUncachedFloats) / 2;
    const int64_t sharedMiddle = (kSharedCachedFloats + kSharedUncachedFloats) / 2;
    const Case cases[] = {
        {1, 1, 0, 0},
        {kCachedFloats, 1, 0, 0},
        {coreMiddle, 0.5, 0.5, 0},
        {kUncachedFloats, 0, 1, 0},
        {kSharedCachedFloats, 0, 1, 0},
        {sharedMiddle, 0, 0.5, 0.5},
        {kSharedUncachedFloats, 0, 0, 1},
        {kFlowCountCap, 0, 0, 1},
    };
    for (size_t p = 0; p < kReadPatterns; ++p) {
        const ReadLevels& levels = kReadLevels[p];
        EXPECT_LE(levels.core, levels.shared);
        EXPECT_LE(levels.shared, levels.memory);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(p) + " at " + std::to_string(c.workingSet));
            const double expected = c.core * levels.core + c.shared * levels.shared + c.memory * levels.memory;
            EXPECT_NEAR(expected, readLevelCost(static_cast<ReadPattern>(p), c.workingSet), 1e-9);
            EXPECT_NEAR(1000.0 * expected, double(readCost(1000, static_cast<ReadPattern>(p), c.workingSet)), 1.0);
        }
    }
}

// One more float in a frame's reads never raises a read's cost by more than the slope of a ramp: a model one
// float below a cache size pays close to what one at it pays. Nor does one more value laid out.
TEST(ReadCost, HasNoStepAtAnySize) {
    for (size_t p = 0; p < kReadPatterns; ++p) {
        const auto pattern = static_cast<ReadPattern>(p);
        const ReadLevels& levels = kReadLevels[p];
        const double slope = std::max((levels.shared - levels.core) / double(kUncachedFloats - kCachedFloats),
                                      (levels.memory - levels.shared) /
                                          double(kSharedUncachedFloats - kSharedCachedFloats));
        for (const int64_t size : {kCachedFloats, kUncachedFloats, kSharedCachedFloats, kSharedUncachedFloats})
            for (const int64_t n : {size - 1, size}) {
                SCOPED_TRACE(std::to_string(p) + " at " + std::to_string(n));
                const double step = readLevelCost(pattern, n + 1) - readLevelCost(pattern, n);
                EXPECT_GE(step, 0.0);
                EXPECT_LE(step, slope + 1e-12);
            }
    }
    const double relayoutStep = double(kValuePassCost) * (16.0 + 15.0 / double(kUncachedFloats - kCachedFloats) *
                                                                     double(kUncachedFloats)) + 1.0;
    for (const int64_t size : {kCachedFloats, (kCachedFloats + kUncachedFloats) / 2, kUncachedFloats, int64_t{262128}})
        for (const int64_t n : {size - 1, size}) {
            EXPECT_LE(double(relayoutCost(n + 1, 127) - relayoutCost(n, 127)), relayoutStep);
            EXPECT_GE(relayoutCost(n + 1, 127), relayoutCost(n, 127));
        }
    // A frame laid out as one stream costs a pass a value at any size.
    EXPECT_EQ(kUncachedFloats * 4 * kValuePassCost, relayoutCost(kUncachedFloats * 4, 1));
    // A pass costs a pass a value up to a few times the last-level cache and twice that far past it, rising
    // without a step in between.
    EXPECT_EQ(kSharedUncachedFloats * kValuePassCost, passCost(kSharedUncachedFloats, 1));
    EXPECT_EQ(2 * kFarPassFloats * kValuePassCost, passCost(kFarPassFloats, 1));
    const double passStep = double(kValuePassCost) *
                            (2.0 + double(kFarPassFloats) / double(kFarPassFloats - kSharedUncachedFloats)) + 1.0;
    for (const int64_t size : {kSharedUncachedFloats, (kSharedUncachedFloats + kFarPassFloats) / 2, kFarPassFloats})
        for (const int64_t n : {size - 1, size}) {
            EXPECT_GE(passCost(n + 1, 1), passCost(n, 1));
            EXPECT_LE(double(passCost(n + 1, 1) - passCost(n, 1)), passStep);
        }
}

// The count's fresh blocks follow the allocator: a block of the largest recycled class comes back from the
// caches, and one a single float larger comes from the system every time, its pages faulting in again.
TEST(FreshBlocks, OneFloatPastTheLargestRecycledClassComesFromTheSystemEveryTime) {
    EXPECT_EQ(0.0, freshBlockShare(kRecycledFloats));
    EXPECT_EQ(1.0, freshBlockShare(kRecycledFloats + 1));
    if (!platform::recyclesBlocks()) GTEST_SKIP() << "this build takes every block from the system";
    const auto systemAllocationsFor = [](int64_t floats) {
        platform::alignedFree(platform::alignedMalloc(static_cast<int32_t>(floats * 4)));  // stocks the caches
        const int64_t before = platform::systemAllocationCount();
        for (int i = 0; i < 3; ++i) platform::alignedFree(platform::alignedMalloc(static_cast<int32_t>(floats * 4)));
        return platform::systemAllocationCount() - before;
    };
    EXPECT_EQ(0, systemAllocationsFor(kRecycledFloats));
    EXPECT_EQ(3, systemAllocationsFor(kRecycledFloats + 1));
}

}  // namespace
}  // namespace tarvo::test
