#pragma once
// What a loaded model holds, measured, against what loading counted. Loading counts the floats of the
// records as converted (ModelCost::weights) and every padded or packed copy, state and frame held
// (ModelCost::memory); the library's blocks are the allocator's live bytes, so a model, once loaded and
// once it has taken its first frame, holds no more bytes of blocks than 4 x (memory + weights), within a
// fixed slack. Layers no frame reaches count nothing, so they may hold their records and nothing else.
//
// The models: every family at the sizes it ships, the shapes of HostileShapes.h at sizes that load, and
// random graphs with a branch no frame reaches.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HostileShapes.h"
#include "MemoryInputStream.h"
#include "ModelFamilies.h"
#include "RandomSweepGraph.h"
#include "RandomValues.h"
#include "core/Signal.h"
#include "nn/NeuralModel.h"

namespace tarvo::test {

// Besides the counted floats: objects the count leaves out, the block of a tensor's shape or a frame list,
// one-time tables of the library, and rounding. Fixed, plus a little per layer.
inline constexpr int64_t kFixedSlackBytes = int64_t{64} << 10;
inline constexpr int64_t kSlackBytesPerLayer = 256;

struct CountedFile {
    ModelFile file;
    // Floats of the records of the layers no frame reaches, which the count need not hold.
    int64_t unreachedRecordFloats = 0;
};

struct MemoryCase {
    std::string name;
    std::function<std::vector<CountedFile>()> build;
    Unoptimised unoptimised = Unoptimised::streams;
};

inline void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }

// Bytes of a loaded model's blocks a meter reads: the allocator's live bytes, or those and the bytes of
// operator new besides.
using Meter = int64_t (*)();

inline int64_t countedBytes(const ModelCost& cost, int64_t unreachedRecordFloats) {
    return 4 * (cost.memory + cost.weights + unreachedRecordFloats);
}

inline int64_t slackBytes(int64_t layers) { return kFixedSlackBytes + kSlackBytesPerLayer * layers; }

inline bool optimisedBuild() {
#ifdef NDEBUG
    return true;
#else
    return false;
#endif
}

inline bool buildsHere(const MemoryCase& c) { return optimisedBuild() || c.unoptimised != Unoptimised::skips; }
inline bool pushesHere(const MemoryCase& c) { return optimisedBuild() || c.unoptimised == Unoptimised::streams; }

namespace counted_memory {

inline MemoryCase familyCase(const FamilyCase& family) {
    return {"Family" + family.name,
            [build = family.build] {
                std::vector<CountedFile> files;
                for (FamilyModel& model : build()) files.push_back({std::move(model.file), 0});
                return files;
            },
            family.unoptimised};
}

inline MemoryCase hostileCase(std::string name, std::function<ModelFile()> build) {
    return {"Hostile" + std::move(name), [build] { return std::vector<CountedFile>{{build(), 0}}; }};
}

// Random graphs of 12 layers with 6 layers below a silent attention layer.
inline MemoryCase randomCase(uint32_t seed) {
    return {"RandomGraphSeed" + std::to_string(seed), [seed] {
                RandomSweepGraph graph(seed);
                ModelFile file = graph.build(12, 6);
                return std::vector<CountedFile>{{std::move(file), graph.unreachedRecordFloats()}};
            }};
}

}  // namespace counted_memory

inline constexpr uint32_t kRandomMemoryGraphs = 32;

inline std::vector<MemoryCase> memoryCases() {
    using namespace counted_memory;
    std::vector<MemoryCase> cases;
    for (const FamilyCase& family : familyCases()) cases.push_back(familyCase(family));
    // The shapes of HostileShapes.h, scaled down until they load.
    const std::vector<std::pair<std::string, std::function<ModelFile()>>> hostile = {
        {"FlushLadder", [] { return flushLadder(2, 10, 2); }},
        {"FlushLadderOfStride127", [] { return flushLadder(127, 6, 127, 4096); }},
        {"UpsamplersBelowAWideSum", [] { return upsamplersBelowAWideSum(200, 20); }},
        {"BurstOfTinyFrames", [] { return upsampledTinyFrames({127, 8}, 4); }},
        {"SumHoldingTinyFrames", [] { return longHeldJoin({127}, 127, JoinKind::add, 4); }},
        {"ConcatenationHoldingTinyFrames", [] { return longHeldJoin({127}, 127, JoinKind::concat, 4); }},
        {"WideOneChannelConvolution", [] { return wideFreqConv(512, 127 * 1024, 1); }},
        {"WideConvolutionOf16Channels", [] { return wideFreqConv(512, 127 * 1024, 16); }},
        {"WideFrames", [] { return wideFrames(127 * 1024, 4); }},
        {"WideChannelFrames", [] { return wideChannelFrames(1024, 64, 4); }},
        {"LongAttentionHistory", [] { return longAttentionHistory(64, 16, 256, 256); }},
        {"WideDense", [] { return wideDense(512); }},
        {"RowNorms", [] { return wideNorms(4096, 8); }},
        {"SoftplusLayers", [] { return wideSoftplus(4096, 8); }},
        {"LongPreNorm", [] { return longPreNorm(1 << 16, 128); }},
        {"LongTimeFilter", [] { return longTimeFilter(64, 1024, 128); }},
        {"PhaseSplitConvolutions", [] { return phaseSplitConvs(256, 16, 4); }},
        {"PackedFloat16Convolutions", [] { return widePackedConvs(1 << 12, 2); }},
        {"TensorRoadWideHeader", [] { return tensorRoadWideHeader(); }},
        {"BareProcessorHeaderOf4Busses", [] { return bareProcessorHeader(4096, 1024, hostile::kSampleRate, 4); }},
    };
    for (const auto& [name, build] : hostile) cases.push_back(hostileCase(name, build));
    cases.push_back({"HostileUnreachedBranch", [] {
                         UnreachedBranchModel model = unreachedBranch(true);
                         return std::vector<CountedFile>{{std::move(model.file), model.unreachedRecordFloats}};
                     }});
    for (uint32_t seed = 1; seed <= kRandomMemoryGraphs; ++seed) cases.push_back(counted_memory::randomCase(seed));
    return cases;
}

// A spectrum of noise of the model's channels and bins.
inline ComplexSignal32 noiseSpectrumFor(int32_t channels, int32_t bins) {
    ComplexSignal32 frame(channels, bins);
    for (int32_t c = 0; c < channels; ++c) {
        const std::vector<float> values = congruentialValues(2 * static_cast<size_t>(bins), 300u + c);
        for (int32_t k = 0; k < bins; ++k) frame.getChannelPointer(c)[k] = {values[2 * k], values[2 * k + 1]};
    }
    return frame;
}

inline ComplexSignal32 noiseSpectrumFor(const ModelFile& file) {
    return noiseSpectrumFor(file.numInputChannels, file.fftSize / 2 + 1);
}

// What a model held, measured, and what loading counted.
struct HeldAndCounted {
    int64_t held = 0;
    int64_t counted = 0;
    int64_t slack = 0;
};

inline ::testing::AssertionResult withinCount(const char* when, const HeldAndCounted& m) {
    if (m.held <= m.counted + m.slack) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << when << ": holds " << m.held << " bytes, " << m.held - m.counted
                                         << " past the " << m.counted << " counted (slack " << m.slack << ")";
}

// Loads the file as a model alone and pushes one spectrum through it when `push`; what it holds after the
// load and after the push, from before the load, against what loading counted. False when it does not load.
inline bool checkTensorRoad(const CountedFile& counted, Meter meter, bool push) {
    const std::string bytes = counted.file.bytes();
    const ComplexSignal32 frame = noiseSpectrumFor(counted.file);
    std::vector<ComplexSignal32> out;
    const int64_t before = meter();
    NeuralModel<float> model;
    if (!model.read(std::make_shared<MemoryInputStream>(bytes))) return false;
    HeldAndCounted m{meter() - before, countedBytes(model.frameCost, counted.unreachedRecordFloats),
                     slackBytes(static_cast<int64_t>(model.layers.size()))};
    EXPECT_TRUE(withinCount("after the load", m));
    if (!push) return true;
    EXPECT_NO_THROW(model.processFrameInto(frame, out));
    m.held = meter() - before;
    EXPECT_TRUE(withinCount("after the first frame", m));
    return true;
}

}  // namespace tarvo::test
