// From the first call after create or reset, audio pushed and pulled through the C interface takes only blocks
// and list nodes prepared with the processor or given back by earlier frames, on the calling thread and on the
// pool's workers alike, planar and interleaved, and also when the host's audio thread is not the one that
// created the processor.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LoadedProcessor.h"
#include "OperatorNewCounter.h"
#include "OtherBlocksCached.h"
#include "ProcessorModels.h"
#include "RandomValues.h"
#include "TarvoEngine.h"
#include "platform/Memory.h"

namespace tarvo::test {
namespace {

constexpr int32_t kChannels = 2;
constexpr int kMeasuredCalls = 200;
// Calls streamed before a reset.
constexpr int kCallsBeforeReset = 64;

struct Counts {
    int64_t system = platform::systemAllocationCount();
    int64_t operatorNew = operatorNewCount();
};

struct Case {
    const char* name;
    int models;
    int32_t added;  // samples per add; the mask model's hop is 16
    int32_t read;   // samples per read, read while enough is pending
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Where the counted calls start.
enum class Start {
    afterCreate,
    afterReset,        // a stream reset after calls that ran on
    onAnotherThread,   // the first calls after create, made on a thread of their own as an audio thread would
};

const char* nameOf(Start start) {
    switch (start) {
    case Start::afterCreate: return "";
    case Start::afterReset: return "AfterReset";
    case Start::onAnotherThread: return "OnAnotherThread";
    }
    return "";
}

void PrintTo(Start start, std::ostream* os) { *os << (start == Start::afterCreate ? "AfterCreate" : nameOf(start)); }

// One road of the C interface: planar channel arrays or one frame-major array.
class Road {
public:
    Road(void* handle, bool interleaved, const Case& c) : handle_(handle), interleaved_(interleaved) {
        for (int32_t ch = 0; ch < kChannels; ++ch) {
            in_.push_back(congruentialValues(size_t(c.added), 40 + ch));
            out_.emplace_back(size_t(c.read));
        }
        frames_ = congruentialValues(size_t(c.added) * kChannels, 60);
        framesOut_.resize(size_t(c.read) * kChannels);
        for (int32_t ch = 0; ch < kChannels; ++ch) {
            inPointers_[ch] = in_[size_t(ch)].data();
            outPointers_[ch] = out_[size_t(ch)].data();
        }
    }

    void add(int32_t count) {
        if (interleaved_)
            tarvoAddAudioInterleaved(handle_, frames_.data(), count);
        else
            tarvoAddAudio(handle_, inPointers_, count);
    }
    bool get(int32_t count) {
        return interleaved_ ? tarvoGetAudioInterleaved(handle_, framesOut_.data(), count)
                            : tarvoGetAudio(handle_, outPointers_, count);
    }

private:
    void* handle_;
    bool interleaved_;
    std::vector<std::vector<float>> in_, out_;
    std::vector<float> frames_, framesOut_;
    const float* inPointers_[kChannels] = {};
    float* outPointers_[kChannels] = {};
};

struct Counted {
    Counts before, after;
    int64_t pulled = 0;
};

class ProcessorAllocation : public ::testing::TestWithParam<std::tuple<Case, bool, bool, Start>> {};

TEST_P(ProcessorAllocation, FirstCallsMakeNoSystemAllocation) {
    if (!platform::recyclesBlocks()) GTEST_SKIP() << "this build hands every block to the system";
    const auto [c, interleaved, otherBlocksCached, start] = GetParam();
    if (otherBlocksCached) leaveOtherBlocksCached();
    MaskModelSpec spec;
    spec.channels = kChannels;
    spec.names = {"Stem", "Rest"};
    const std::vector<ModelFile> files(static_cast<size_t>(c.models), maskModel(spec));
    LoadedProcessor processor(files, kChannels, spec.sampleRate);
    ASSERT_NE(nullptr, processor.handle());
    TarvoProcessorInfo info;
    tarvoGetProcessorInfo(processor.handle(), &info);

    // A block in and whatever can be read out per call, as a host's audio callback does.
    Road road(processor.handle(), interleaved, c);
    Counted counted;
    const auto call = [&] {
        road.add(c.added);
        while (road.get(c.read)) ++counted.pulled;
    };
    const auto measure = [&] {
        counted.before = Counts();
        for (int i = 0; i < kMeasuredCalls; ++i) call();
        counted.after = Counts();
    };
    if (start == Start::afterReset) {
        for (int i = 0; i < kCallsBeforeReset; ++i) call();
        tarvoResetProcessorState(processor.handle());
        counted.pulled = 0;
    }
    if (start == Start::onAnotherThread)
        std::thread(measure).join();
    else
        measure();

    // Everything added was read, but for the latency and less than a read that was left pending.
    const int64_t added = int64_t{kMeasuredCalls} * c.added, read = counted.pulled * c.read;
    EXPECT_LE(read, added);
    EXPECT_GE(read, added - info.latency - c.read);
    EXPECT_EQ(0, counted.after.system - counted.before.system);
    // Nor do the standard containers, futures and pool tasks of a frame: they reuse their storage or take
    // recycled blocks.
    EXPECT_EQ(0, counted.after.operatorNew - counted.before.operatorNew);
}

INSTANTIATE_TEST_SUITE_P(
    Processors, ProcessorAllocation,
    ::testing::Combine(::testing::Values(Case{"SingleModelHopBlocks", 1, 16, 16},
                                         Case{"SingleModelOddBlocks", 1, 100, 100},
                                         Case{"SingleModelOddReads", 1, 256, 100},
                                         Case{"TwoModelSeparatorOddReads", 2, 256, 100},
                                         Case{"StemSeparatorHopBlocks", 3, 16, 16},
                                         Case{"StemSeparatorOddBlocks", 3, 100, 100}),
                       ::testing::Bool(), ::testing::Bool(),
                       ::testing::Values(Start::afterCreate, Start::afterReset, Start::onAnotherThread)),
    [](const ::testing::TestParamInfo<std::tuple<Case, bool, bool, Start>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Interleaved" : "Planar") +
               (std::get<2>(info.param) ? "AfterOtherBlocks" : "") + nameOf(std::get<3>(info.param));
    });

}  // namespace
}  // namespace tarvo::test
