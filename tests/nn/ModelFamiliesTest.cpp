// Real architectures at the sizes they ship load, and stream frame after frame on the tensor road and
// through a processor at several rates, past every delay they have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LoadedModel.h"
#include "LoadedProcessor.h"
#include "MemoryInputStream.h"
#include "ModelFamilies.h"
#include "RandomValues.h"
#include "TarvoEngine.h"
#include "TempFile.h"
#include "core/Signal.h"
#include "nn/BaseQueuedLayer.h"
#include "nn/ModelLimits.h"
#include "nn/NeuralModel.h"

namespace tarvo::test {

void PrintTo(const FamilyCase& c, std::ostream* out) { *out << c.name; }

namespace {

using Audio = std::vector<std::vector<float>>;  // one vector per channel

// The Debug build with AddressSanitizer runs these too, so a model whose frame costs this many
// multiply-adds or more streams only a few frames past its delay; lighter ones stream until the bursts of a
// time stride have come round twice. The heaviest families say how far such a build goes with them.
constexpr double kHeavyFrame = 2e7;
constexpr int kFewFrames = 3;
constexpr int kManyFrames = 20;
constexpr int kBurstRounds = 2;
constexpr int32_t kBlock = 1000;  // no whole number of hops at any rate
constexpr int kPackedColumns = 2 * family::kAudioChannels;

constexpr bool optimisedBuild() {
#ifdef NDEBUG
    return true;
#else
    return false;
#endif
}

bool buildsHere(const FamilyCase& c) { return optimisedBuild() || c.unoptimised != Unoptimised::skips; }
bool streamsHere(const FamilyCase& c) { return optimisedBuild() || c.unoptimised == Unoptimised::streams; }

int framesPastDelay(const FamilyCase& c, const std::vector<FamilyModel>& models) {
    double multiplyAdds = 0.0;
    for (const FamilyModel& model : models) multiplyAdds += model.multiplyAdds;
    return multiplyAdds >= kHeavyFrame ? kFewFrames : std::max(kManyFrames, kBurstRounds * (c.lead + 1));
}

int longestDelay(const FamilyCase& c) { return *std::max_element(c.delays.begin(), c.delays.end()); }

std::vector<ModelFile> filesOf(const std::vector<FamilyModel>& models) {
    std::vector<ModelFile> files;
    for (const FamilyModel& model : models) files.push_back(model.file);
    return files;
}

bool allMaskValues(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return v >= 0.0f && v <= 1.0f; });
}

bool allFinite(const Audio& audio) {
    for (const auto& channel : audio)
        if (!std::all_of(channel.begin(), channel.end(), [](float v) { return std::isfinite(v); })) return false;
    return true;
}

Audio noise(int32_t count, uint32_t seed) {
    Audio audio;
    for (int c = 0; c < family::kAudioChannels; ++c) {
        audio.push_back(congruentialValues(static_cast<size_t>(count), seed + 7919u * c));
        for (float& v : audio.back()) v *= 0.5f;
    }
    return audio;
}

// Pushed one packed frame at a time, a model gives nothing for its delay, then one frame per push, or up
// to `lead` frames ahead of that in the bursts of a time stride; every value is a mask value.
void streamTensors(const ModelFile& file, int delay, int lead, int margin) {
    const LoadedModel model(file);
    ASSERT_NE(nullptr, model.handle());
    TarvoModelInfo info;
    tarvoGetProcessorInfo(model.handle(), &info);
    EXPECT_EQ(delay, info.latencyFrames);
    const int bins = file.inputPacking.count;
    const std::vector<int32_t> shape{1, bins, kPackedColumns};
    int64_t results = 0;
    for (int t = 0; t < delay + margin; ++t) {
        try {
            model.add(shape, congruentialValues(static_cast<size_t>(bins) * kPackedColumns, 500u + t));
        } catch (const std::exception& e) {
            FAIL() << "push " << t << " raised: " << e.what();
        }
        const std::vector<int32_t> out = model.shape();
        if (!out.empty()) {
            ASSERT_EQ(bins, out[1]);
            ASSERT_EQ(maskChannels(file.outputCount), out[2]);
            ASSERT_TRUE(allMaskValues(model.values())) << "push " << t;
            results += out[0];
        }
        const int64_t due = std::max(0, t + 1 - delay);
        ASSERT_GE(results, due) << "push " << t;
        ASSERT_LE(results, due == 0 ? 0 : due + lead) << "push " << t;
    }
}

// Stereo blocks at `scale` times the models' rate until `margin` hops are out past the longest delay.
// After every call the output holds each sample the reported latency lets out, and at most a hop more,
// since blocks that are no whole number of hops may end up to a hop early.
void streamAudio(const std::vector<ModelFile>& files, int scale, int delay, int margin) {
    const LoadedProcessor processor(files, family::kAudioChannels, files.front().sampleRate * scale);
    ASSERT_NE(nullptr, processor.handle());
    TarvoProcessorInfo info;
    tarvoGetProcessorInfo(processor.handle(), &info);
    const int64_t hop = int64_t{info.hopSize} * scale;
    // The models' delay, two hops for a frame of four hops to be cut past the hop it gives, and a hop
    // more for blocks that are no whole number of hops.
    EXPECT_EQ((delay + 3) * hop, info.latency);
    const int64_t total = info.latency + margin * hop;
    Audio out;
    for (int64_t pushed = 0; pushed < total;) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(kBlock, total - pushed));
        try {
            processor.add(noise(count, static_cast<uint32_t>(pushed)), 0, count);
        } catch (const std::exception& e) {
            FAIL() << "input hop " << pushed / hop << " raised: " << e.what();
        }
        pushed += count;
        processor.drain(out);
        const auto samples = static_cast<int64_t>(out[0].size());
        ASSERT_GE(samples, pushed - info.latency) << "after " << pushed << " samples";
        ASSERT_LE(samples, std::max<int64_t>(0, pushed - info.latency + hop)) << "after " << pushed << " samples";
    }
    EXPECT_TRUE(allFinite(out));
}

ComplexSignal32 noiseSpectrum(int32_t channels, int32_t bins) {
    ComplexSignal32 frame(channels, bins);
    for (int32_t c = 0; c < channels; ++c) {
        const std::vector<float> values = congruentialValues(2 * static_cast<size_t>(bins), 900u + c);
        for (int32_t k = 0; k < bins; ++k) frame.getChannelPointer(c)[k] = {values[2 * k], values[2 * k + 1]};
    }
    return frame;
}

class ModelFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ModelFamily, LoadsFromMemoryAndFromAFile) {
    if (!buildsHere(GetParam())) GTEST_SKIP() << "left to optimised builds";
    const std::vector<FamilyModel> models = GetParam().build();
    for (size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE("model " + std::to_string(i));
        const std::string bytes = models[i].file.bytes();
        NeuralModel<float> model;
        EXPECT_TRUE(model.read(std::make_shared<MemoryInputStream>(bytes)))
            << "frame cost: work " << model.frameCost.work << ", memory " << model.frameCost.memory;
        const TempFile path("family.model");
        path.write(bytes);
        void* handle = tarvoCreateModel(path.path().c_str());
        EXPECT_NE(nullptr, handle);
        tarvoDeleteModel(handle);
    }
}

TEST_P(ModelFamily, GivesMasksFromItsDelayOnAsTensors) {
    const FamilyCase& c = GetParam();
    if (!streamsHere(c)) GTEST_SKIP() << "streamed in optimised builds only";
    const std::vector<FamilyModel> models = c.build();
    const int margin = framesPastDelay(c, models);
    for (size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE("model " + std::to_string(i));
        streamTensors(models[i].file, c.delays[i], c.lead, margin);
    }
}

TEST_P(ModelFamily, StreamsThroughAProcessorAtOneTwoAndFourTimesItsRate) {
    const FamilyCase& c = GetParam();
    if (!streamsHere(c)) GTEST_SKIP() << "streamed in optimised builds only";
    const std::vector<FamilyModel> models = c.build();
    for (const int scale : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(scale) + " times the model rate");
        streamAudio(filesOf(models), scale, longestDelay(c), framesPastDelay(c, models));
    }
}

// A processor counts its own stages at the sizes it runs, which grow with the rate: every family still makes
// one at the rates hosts run at, up to 192 kHz, where its sizes are scaled by 4 or 8.
TEST_P(ModelFamily, MakesAProcessorAtTheRatesHostsRun) {
    if (!buildsHere(GetParam())) GTEST_SKIP() << "left to optimised builds";
    const std::vector<ModelFile> files = filesOf(GetParam().build());
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        const LoadedProcessor processor(files, family::kAudioChannels, rate);
        EXPECT_NE(nullptr, processor.handle()) << rate << " Hz";
    }
}

// What each input of every join holds from push to push stays within what loading allowed it, and within
// a small factor of it, which is what the load-time memory figure counts, save where the family says
// loading allows more.
TEST_P(ModelFamily, JoinsHoldCloseToWhatLoadingAllowsThem) {
    const FamilyCase& c = GetParam();
    if (!streamsHere(c)) GTEST_SKIP() << "streamed in optimised builds only";
    const std::vector<FamilyModel> models = c.build();
    for (size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE("model " + std::to_string(i));
        NeuralModel<float> model;
        ASSERT_TRUE(model.read(std::make_shared<MemoryInputStream>(models[i].file.bytes())));
        std::vector<const BaseQueuedLayer<float>::InputQueue*> queues;
        for (const auto& [name, layer] : model.layers)
            if (const auto* join = dynamic_cast<const BaseQueuedLayer<float>*>(layer.get()))
                for (const auto& queue : join->queues) queues.push_back(&queue);
        std::vector<size_t> mostHeld(queues.size(), 0);
        const ComplexSignal32 frame = noiseSpectrum(model.numInputChannels, model.fftSize / 2 + 1);
        for (int t = 0; t < c.delays[i] + framesPastDelay(c, models); ++t) {
            ASSERT_NO_THROW(model.processFrame(frame)) << "frame " << t;
            for (size_t q = 0; q < queues.size(); ++q) mostHeld[q] = std::max(mostHeld[q], queues[q]->pending.size());
        }
        for (size_t q = 0; q < queues.size(); ++q) {
            EXPECT_LE(mostHeld[q], queues[q]->heldLimit) << "queue " << q;
            if (c.joinsAllowedMore) continue;
            EXPECT_LE(queues[q]->heldLimit, 2 * (mostHeld[q] + 1) + kHeldFrameSlack) << "queue " << q;
        }
    }
}

// Larger models of the same shapes load too, up to about eight cores' worth of work in real time: a
// convolution stack that takes eight times the 15-layer one, longer chains, deeper U-Nets, wider blocks.
TEST(LargerModelFamilies, Load) {
    const struct {
        const char* what;
        FamilyModel model;
    } cases[] = {
        {"120 convolutions of 64 channels at 1,024 bins", convStack(1024, 120)},
        {"48 residual blocks of 64 channels", residualChain(1024, 64, 48)},
        {"U-Net of depth 10 at 2,048 bins", uNet(2048, doublingLevels(10, 64, 64))},
        {"dense block of 12 layers", denseBlock(1024, 32, 12)},
        {"attention branch of 128 channels, 127 frames late", delayedAttention(1024, 128, Join::concat, 127)},
    };
    for (const auto& c : cases) {
        NeuralModel<float> model;
        EXPECT_TRUE(model.read(std::make_shared<MemoryInputStream>(c.model.file.bytes()))) << c.what;
    }
}

// Six frequency-mixer blocks of 128 channels at 48 kHz and a hop of 480, which take six to eight cores of real
// time here: 380 million weights, 1.5 GB once converted, which the file stores and so count apart from the
// memory bound. Loading only, and left to optimised builds: writing and reading the file takes a while.
TEST(LargerModelFamilies, EightCoreFrequencyMixerLoads) {
    if (!optimisedBuild()) GTEST_SKIP() << "left to optimised builds";
    NeuralModel<float> model;
    EXPECT_TRUE(model.read(std::make_shared<MemoryInputStream>(
        frequencyMixer(704, 128, 6, 2048, 480, 48000.0).file.bytes())));
}

// A transposed convolution of time stride 2 or 4 with 1 to 4 time taps, dropping 0 to 3 of its first
// frames, alone or before a separable channel convolution.
struct Upsampling {
    int stride;
    int kernelTime;
    int dropped;
    bool separable;
};

constexpr Upsampling kUpsamplings[] = {{2, 1, 0, false}, {2, 2, 1, true},  {2, 3, 2, false}, {2, 4, 3, true},
                                       {4, 4, 0, true},  {4, 3, 1, false}, {4, 2, 2, true},  {4, 1, 3, false}};
constexpr int kUpsamplerBins = 64;
constexpr int kSeparableHeldBack = 1;  // of a separable convolution of 3 time taps

FamilyModel upsamplerOf(const Upsampling& u) {
    const ConvStep step{.kernelTime = u.kernelTime, .timeStride = u.stride, .delay = u.dropped};
    return upsampler(kUpsamplerBins, step, u.separable);
}

std::string describe(const Upsampling& u) {
    return "time stride " + std::to_string(u.stride) + ", kernel time " + std::to_string(u.kernelTime) +
           ", delay " + std::to_string(u.dropped) + (u.separable ? ", then a separable convolution" : "");
}

// One frame pushed at a time, each push hands on at least one more mask frame from the push that makes the
// first kept one (and the separable convolution's first), and never more than have been made: the rest
// wait in the layer, stride - 1 more each push.
void streamUpsampled(const Upsampling& u, int pushes) {
    const LoadedModel model(upsamplerOf(u).file);
    ASSERT_NE(nullptr, model.handle());
    const std::vector<int32_t> shape{1, kUpsamplerBins, kPackedColumns};
    const std::vector<float> frame = congruentialValues(size_t{kUpsamplerBins} * kPackedColumns, 77u);
    const int heldBack = u.separable ? kSeparableHeldBack : 0;
    const int firstKeptPush = u.dropped / u.stride;
    int64_t results = 0;
    for (int t = 0; t < pushes; ++t) {
        try {
            model.add(shape, frame);
        } catch (const std::exception& e) {
            FAIL() << "push " << t << " raised: " << e.what();
        }
        const std::vector<int32_t> out = model.shape();
        if (!out.empty()) {
            ASSERT_EQ(kUpsamplerBins, out[1]);
            ASSERT_EQ(maskChannels(1), out[2]);
            ASSERT_TRUE(allMaskValues(model.values())) << "push " << t;
            results += out[0];
        }
        const int64_t made = int64_t{t + 1} * u.stride - u.dropped - heldBack;
        ASSERT_GE(results, std::max(0, t + 1 - firstKeptPush - heldBack)) << "push " << t;
        ASSERT_LE(results, std::max<int64_t>(0, made)) << "push " << t;
    }
}

// Pushes a model whose results take one frame a push while its layer makes `stride`: 4,000 pushes at
// stride 2, fewer at stride 4, until the layer holds 4,000 frames.
// A tensor of many frames brings the decoders' frames in bursts of that many: they hold what it makes, and
// the results are those of the same frames pushed one at a time.
TEST(EncoderDecoderTensors, ManyFramesInOnePushGiveWhatSinglePushesGive) {
    constexpr int32_t kBins = 64, kFrames = 48;
    const ModelFile file = timeCodec(kBins, {4, 4}, 8).file;
    const std::vector<float> values = congruentialValues(size_t{kFrames} * kBins * kPackedColumns, 91u);
    const LoadedModel single(file);
    std::vector<float> expected;
    for (int32_t t = 0; t < kFrames; ++t) {
        const auto frame = values.begin() + int64_t{t} * kBins * kPackedColumns;
        ASSERT_NO_THROW(single.add({1, kBins, kPackedColumns}, std::vector<float>(frame, frame + kBins * kPackedColumns)))
            << "push " << t;
        const std::vector<float> out = single.values();
        expected.insert(expected.end(), out.begin(), out.end());
    }
    const LoadedModel whole(file);
    ASSERT_NO_THROW(whole.add({kFrames, kBins, kPackedColumns}, values));
    const std::vector<float> first = whole.values();
    ASSERT_NO_THROW(whole.add({kFrames, kBins, kPackedColumns}, values));  // bursts come round again
    ASSERT_LE(first.size(), expected.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));
    EXPECT_GE(first.size() + size_t{16} * kBins * maskChannels(1), expected.size());  // at most a burst behind
}

TEST(LoneUpsampler, StreamsOnTheTensorRoadUntilItHoldsFourThousandFrames) {
    constexpr int kHeldFrames = 4000;
    for (const Upsampling& u : kUpsamplings) {
        SCOPED_TRACE(describe(u));
        streamUpsampled(u, kHeldFrames / (u.stride - 1));
    }
}

// A processor pairs every input frame with one mask frame, so a model that gives more is refused.
TEST(LoneUpsampler, NoProcessorTakesIt) {
    for (const Upsampling& u : kUpsamplings) {
        SCOPED_TRACE(describe(u));
        const std::vector<ModelFile> files{upsamplerOf(u).file};
        ASSERT_NE(nullptr, LoadedModel(files.front()).handle());
        EXPECT_EQ(nullptr, LoadedProcessor(files, family::kAudioChannels, family::kSampleRate).handle());
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedSizes, ModelFamily, ::testing::ValuesIn(familyCases()),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo::test
