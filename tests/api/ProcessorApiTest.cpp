/*
 * Exercises the processor's C exports end to end: which create calls are refused, bus counts and
 * names, parameter ranges, clamping and NaN handling, interleaved layout, latency, reset,
 * independence from block sizes, and model exceptions passing through. Model files are built from
 * `MaskModelSpec` values by `maskModel` and written out through `ModelFileSet` or
 * `LoadedProcessor`. The helpers drive a processor the way a host would: `noise` makes planar test
 * audio, `stream` pushes and reads it in chosen block patterns, and `sameBits` compares results
 * byte for byte. `threadCount` counts the process's threads, so a failed create can be shown to
 * leave no worker running.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoadedProcessor.h"
#include "ModelFileWriter.h"
#include "ProcessorModels.h"
#include "RandomValues.h"
#include "TarvoEngine.h"

// The decorated alias of tarvoGetParameterRange, as a C++ host declares it.
struct ProcessorState {
    // No body is given here, so the test links only if the library exports this member.
    // `ParameterRangesDependOnTheIdentifierAlone` calls it on the processor handle cast to this
    // type and expects exactly what `tarvoGetParameterRange` returns.
    void getParameterRange(int32_t parameterId, float* minValue, float* maxValue);
};

namespace tarvo::test {
namespace {

using Audio = std::vector<std::vector<float>>;  // [channel][sample]

constexpr double kRate = 48000.0;
// Sentinel that no export should ever write; finding it unchanged afterwards proves a buffer or
// out-parameter was left alone.
constexpr float kUntouched = -1234.5f;

Audio noise(int channels, size_t samples, uint32_t seed) {
    Audio audio;
    // Channel c uses seed + 17 * c so the channels differ, and every sample lies between -0.5 and
    // 0.5.
    for (int c = 0; c < channels; ++c) audio.push_back(randomValues(samples, seed + 17u * c, -0.5f, 0.5f));
    return audio;
}

// Pushes the input in blocks of the given sizes (repeated), and after every block reads in pieces of the
// given sizes (repeated) while enough is pending; the rest is read at the end.
Audio stream(const LoadedProcessor& processor, const Audio& input, const std::vector<int32_t>& pushes,
             const std::vector<int32_t>& pulls) {
    Audio out;
    size_t pull = 0;
    const size_t total = input[0].size();
    // `push` indexes the block sizes cyclically, and the loop ends once every input sample has
    // been handed over.
    for (size_t from = 0, push = 0; from < total; ++push) {
        // The last block is cut to what remains: with blocks of 333 and 2500 samples there are
        // seven full pushes (2331 samples) and then one of 169.
        const auto count = static_cast<int32_t>(std::min<size_t>(pushes[push % pushes.size()], total - from));
        // `pull` only advances when a read succeeds, so a read size larger than what is pending is
        // retried after the next push instead of being skipped.
        processor.add(input, from, count);
        from += static_cast<size_t>(count);
        while (processor.get(out, pulls[pull % pulls.size()])) ++pull;
    }
    // Whatever is still pending after the last push, including reads smaller than one pull size,
    // is collected here, so nothing is lost.
    processor.drain(out);
    return out;
}

// Bit-for-bit equality of two recordings, reporting the first difference.
::testing::AssertionResult sameBits(const Audio& expected, const Audio& actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << actual.size() << " channels, expected " << expected.size();
    for (size_t c = 0; c < expected.size(); ++c) {
        if (expected[c].size() != actual[c].size())
            return ::testing::AssertionFailure()
                   << "channel " << c << " has " << actual[c].size() << " samples, expected " << expected[c].size();
        // The whole-channel `memcmp` is the fast path; the per-sample loop only runs to locate the
        // first differing sample. Byte comparison tells -0 from +0 and treats identical NaNs as
        // equal, which `==` would not.
        if (std::memcmp(expected[c].data(), actual[c].data(), expected[c].size() * sizeof(float)) != 0)
            for (size_t i = 0; i < expected[c].size(); ++i)
                if (std::memcmp(&expected[c][i], &actual[c][i], sizeof(float)) != 0)
                    return ::testing::AssertionFailure() << "channel " << c << " sample " << i << " is " << actual[c][i]
                                                         << ", expected " << expected[c][i];
    }
    return ::testing::AssertionSuccess();
}

int threadCount() {
    int count = 0;
    // On Linux each thread of the process has one entry in this directory.
    DIR* tasks = opendir("/proc/self/task");
    // Returning -1 makes the before and after counts both -1, so the thread check then passes
    // without measuring anything.
    if (tasks == nullptr) return -1;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

MaskModelSpec specWithNames(std::vector<std::string> names) {
    MaskModelSpec spec;
    spec.names = std::move(names);
    return spec;
}

// Three masks that differ per bin and per model; each keeps three frames of state.
std::vector<ModelFile> threeStemModels(int channels = 2) {
    std::vector<ModelFile> files;
    // Gains and biases differ per model, and the smoothing weights shift with m: model 0 gets
    // {0.6, 0.3, 0.1}, model 1 {0.4, 0.3, 0.3} and model 2 {0.2, 0.3, 0.5}.
    const float gains[] = {3.0f, -2.0f, 1.5f}, biases[] = {-1.0f, 0.5f, -2.0f};
    const char* names[] = {"Vocals", "Drums", "Bass"};
    for (int m = 0; m < 3; ++m) {
        MaskModelSpec spec;
        spec.channels = channels;
        spec.gain = gains[m];
        spec.bias = biases[m];
        spec.smoothing = {0.6f - 0.2f * m, 0.3f, 0.1f + 0.2f * m};
        // Two names per model; in a separator, three of these models give four busses, as
        // `StemSeparatorSoloBusEqualsItsModelAlone` expects.
        spec.names = {names[m], "Rest"};
        files.push_back(maskModel(spec));
    }
    return files;
}

// Passes as long as deleting a null handle neither crashes nor aborts.
TEST(ProcessorApi, DeleteIgnoresNull) { tarvoDeleteProcessor(nullptr); }

// How the path list passed to create is damaged: left as written, replaced by NULL, last entry set
// to NULL, or last entry pointed at a file that does not exist.
enum class Paths { Written, NullList, NullEntry, MissingFile };

struct CreateCase {
    const char* what;
    std::vector<ModelFile> files;
    int32_t numChannels = 2;
    double sampleRate = kRate;
    Paths paths = Paths::Written;
    int32_t numModelFiles = -2;  // -2: the number of files
};

ModelFile withHop(int hop) {
    MaskModelSpec spec;
    spec.hopSize = hop;
    return maskModel(spec);
}

ModelFile withFrame(int fft, int frame, int hop) {
    MaskModelSpec spec;
    spec.fftSize = fft;
    spec.frameSize = frame;
    spec.hopSize = hop;
    return maskModel(spec);
}

ModelFile atRate(double rate) {
    MaskModelSpec spec;
    spec.sampleRate = rate;
    return maskModel(spec);
}

ModelFile withOutputs(int count) {
    std::vector<std::string> names;
    // The loop runs count + 1 times, so `withOutputs(16)` carries 17 names; the create cases count
    // that model as 17 busses.
    for (int i = 0; i <= count; ++i) names.push_back("bus" + std::to_string(i));
    return maskModel(specWithNames(names));
}

TEST(ProcessorApi, CreateRefusesWhatItCannotRunAndLeavesNothingBehind) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const ModelFile mask = maskModel();
    const CreateCase cases[] = {
        {"no model files", {mask, mask}, 2, kRate, Paths::Written, 0},
        {"a negative model count", {mask, mask}, 2, kRate, Paths::Written, -1},
        {"a NULL path list", {mask, mask}, 2, kRate, Paths::NullList},
        {"a NULL path in the list", {mask, mask}, 2, kRate, Paths::NullEntry},
        {"a NULL path alone", {mask}, 2, kRate, Paths::NullEntry},
        {"a file that does not exist", {mask}, 2, kRate, Paths::MissingFile},
        {"a missing second file", {mask, mask}, 2, kRate, Paths::MissingFile},
        {"no channels", {mask}, 0},
        {"negative channels", {mask, mask}, -1},
        {"rate 0", {mask}, 2, 0.0},
        {"a negative rate", {mask, mask}, 2, -kRate},
        {"a NaN rate", {mask, mask}, 2, nan},
        {"an infinite rate", {mask}, 2, inf},
        {"17 busses from one model", {withOutputs(16)}},
        {"17 busses from two models", {withOutputs(8), withOutputs(8)}},
        {"a model without outputs", {withOutputs(0)}},
        {"a model without outputs in a list", {mask, withOutputs(0)}},
        {"models with different hops", {withHop(16), withHop(32)}},
        {"a second model of frame size 0", {withHop(16), withFrame(64, 0, 16)}},
        {"a second model of frame size 0, hop 5 and FFT 4096", {withHop(16), withFrame(4096, 0, 5)}},
        {"a first model of frame size 0", {withFrame(64, 0, 16), withHop(16)}},
        {"models at different rates", {atRate(48000.0), atRate(44100.0)}},
    };
    // Measured once before all cases; every failed create must return the process to this thread
    // count.
    const int threadsBefore = threadCount();
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ModelFileSet files(c.files);
        std::vector<const char*> paths = files.paths();
        // Built from the last real path, so the directory exists and only the file is absent.
        const std::string missing = std::string(paths.back()) + ".missing";
        if (c.paths == Paths::NullEntry) paths.back() = nullptr;
        if (c.paths == Paths::MissingFile) paths.back() = missing.c_str();
        // The -2 marker means "pass the true number of paths"; 0 and -1 test the count argument
        // itself.
        const int32_t count = c.numModelFiles == -2 ? static_cast<int32_t>(paths.size()) : c.numModelFiles;
        const char** list = c.paths == Paths::NullList ? nullptr : paths.data();
        EXPECT_EQ(nullptr, tarvoCreateStemSeparator(count, list, c.numChannels, c.sampleRate));
        // The single-model create takes exactly one path, so it is only tried when one path exists
        // and neither the count nor the list pointer was overridden.
        if (c.paths != Paths::NullList && paths.size() == 1 && c.numModelFiles == -2) {
            EXPECT_EQ(nullptr, tarvoCreateProcessor(paths[0], c.numChannels, c.sampleRate));
        }
        EXPECT_EQ(threadsBefore, threadCount()) << "a worker thread outlived the failed create";
    }
}

TEST(ProcessorApi, SixteenBussesAreTheMost) {
    const ModelFileSet files({withOutputs(7), withOutputs(8)});
    // Names 8 + 9 = 17 become 16 busses: across these separator cases the bus count is the total
    // of names less one for each model after the first (three two-name models give 6 - 2 = 4).
    const ProcessorHandle processor = createProcessor(files, 1, kRate);
    ASSERT_NE(nullptr, processor);
    EXPECT_EQ(16, tarvoGetNumOfOutputBusses(processor.get()));
}

TEST(ProcessorApi, CountsOfZeroOrLessChangeNothing) {
    const int32_t counts[] = {0, -1, INT_MIN};
    const LoadedProcessor fresh({maskModel()}, 2, kRate);
    ASSERT_NE(nullptr, fresh.handle());
    // Both channel pointers point into the same four-float array, and the interleaved reads reuse
    // it, so any write at all would replace a sentinel.
    float sentinel[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    float* channels[2] = {sentinel, sentinel + 2};
    for (int32_t n : counts) {
        // A non-positive count is treated as a successful read of nothing.
        EXPECT_TRUE(tarvoGetAudio(fresh.handle(), channels, n)) << n;
        EXPECT_TRUE(tarvoGetAudioInterleaved(fresh.handle(), sentinel, n)) << n;
    }
    for (float v : sentinel) EXPECT_EQ(kUntouched, v);

    // The same audio with and without the empty calls in between gives the same bits.
    const Audio input = noise(2, 1000, 5);
    const LoadedProcessor plain({maskModel()}, 2, kRate), probed({maskModel()}, 2, kRate);
    Audio expected, actual;
    plain.add(input, 0, 1000);
    plain.drain(expected);
    // Only half of the input is pushed first, so there is pending output that the empty calls must
    // leave untouched.
    probed.add(input, 0, 500);
    const int32_t pending = tarvoGetNumOfPendingSamples(probed.handle());
    ASSERT_GT(pending, 0);
    const float* in[2] = {input[0].data(), input[1].data()};
    for (int32_t n : counts) {
        tarvoAddAudio(probed.handle(), in, n);
        // With n at or below zero no sample may be read, so it does not matter that a planar
        // channel is passed as the interleaved buffer.
        tarvoAddAudioInterleaved(probed.handle(), input[0].data(), n);
        EXPECT_TRUE(tarvoGetAudio(probed.handle(), channels, n));
        EXPECT_TRUE(tarvoGetAudioInterleaved(probed.handle(), sentinel, n));
        EXPECT_EQ(pending, tarvoGetNumOfPendingSamples(probed.handle())) << n;
    }
    for (float v : sentinel) EXPECT_EQ(kUntouched, v);
    // The second half is pushed afterwards; `plain` received both halves without the empty calls
    // in between, so any hidden state change would show up as a bit difference.
    probed.add(input, 500, 500);
    probed.drain(actual);
    EXPECT_TRUE(sameBits(expected, actual));
}

TEST(ProcessorApi, LessThanAHopGivesNoOutput) {
    const LoadedProcessor processor({maskModel()}, 1, kRate);
    const Audio input = noise(1, 15, 9);
    // Fifteen samples is one short of the 16-sample hop that
    // `ReadingMoreThanIsPendingConsumesNothing` finds output arriving in, so nothing can be
    // pending yet.
    processor.add(input, 0, 15);
    EXPECT_EQ(0, tarvoGetNumOfPendingSamples(processor.handle()));
}

TEST(ProcessorApi, InterleavedSamplesAreFrameMajor) {
    // Left is noise, right is silence: a mask only scales, so the right channel must come back silent.
    Audio input = noise(2, 2000, 11);
    std::fill(input[1].begin(), input[1].end(), 0.0f);
    std::vector<float> interleaved;
    // Frame-major order: L0 R0 L1 R1 and so on.
    for (size_t i = 0; i < input[0].size(); ++i) interleaved.insert(interleaved.end(), {input[0][i], input[1][i]});

    const LoadedProcessor planar({maskModel({.channels = 2})}, 2, kRate);
    const LoadedProcessor framed({maskModel({.channels = 2})}, 2, kRate);
    planar.add(input, 0, 2000);
    tarvoAddAudioInterleaved(framed.handle(), interleaved.data(), 2000);
    const int32_t pending = tarvoGetNumOfPendingSamples(planar.handle());
    ASSERT_GT(pending, 0);
    ASSERT_EQ(pending, tarvoGetNumOfPendingSamples(framed.handle()));

    Audio expected;
    planar.drain(expected);
    // One slot more than the 2 × pending values requested, left at the sentinel to catch any
    // overrun.
    std::vector<float> out(2 * static_cast<size_t>(pending) + 1, kUntouched);
    ASSERT_TRUE(tarvoGetAudioInterleaved(framed.handle(), out.data(), pending));
    EXPECT_EQ(kUntouched, out.back()) << "wrote past the frames asked for";
    EXPECT_EQ(0, tarvoGetNumOfPendingSamples(framed.handle()));
    double leftEnergy = 0.0;
    for (int32_t i = 0; i < pending; ++i) {
        // Exact equality: the interleaved path must produce the planar path's values, not just
        // close ones.
        ASSERT_EQ(expected[0][i], out[2 * i]) << "frame " << i;
        ASSERT_EQ(expected[1][i], out[2 * i + 1]) << "frame " << i;
        EXPECT_EQ(0.0f, out[2 * i + 1]) << "frame " << i;
        leftEnergy += out[2 * i] * out[2 * i];
    }
    // Guards against a trivial pass in which both channels came back silent.
    EXPECT_GT(leftEnergy, 1.0);
}

TEST(ProcessorApi, ReadingMoreThanIsPendingConsumesNothing) {
    const LoadedProcessor processor({maskModel()}, 2, kRate);
    processor.add(noise(2, 700, 3), 0, 700);
    const int32_t pending = tarvoGetNumOfPendingSamples(processor.handle());
    ASSERT_GT(pending, 0);
    EXPECT_EQ(0, pending % 16) << "output arrives in whole hops";

    std::vector<float> left(pending + 1, kUntouched), right(pending + 1, kUntouched);
    float* channels[2] = {left.data(), right.data()};
    // Asking for one sample more than is pending must fail and write nothing, on both the planar
    // and the interleaved read.
    EXPECT_FALSE(tarvoGetAudio(processor.handle(), channels, pending + 1));
    EXPECT_FALSE(tarvoGetAudioInterleaved(processor.handle(), left.data(), pending + 1));
    EXPECT_EQ(pending, tarvoGetNumOfPendingSamples(processor.handle()));
    for (float v : left) EXPECT_EQ(kUntouched, v);
    for (float v : right) EXPECT_EQ(kUntouched, v);

    EXPECT_TRUE(tarvoGetAudio(processor.handle(), channels, pending));
    EXPECT_EQ(0, tarvoGetNumOfPendingSamples(processor.handle()));
    // A successful read of `pending` samples writes exactly that many and leaves the extra slot
    // alone.
    EXPECT_EQ(kUntouched, left.back());
    // Once nothing is pending, even a one-sample read fails.
    EXPECT_FALSE(tarvoGetAudio(processor.handle(), channels, 1));
}

TEST(ProcessorApi, BusNameAtEveryBufferSize) {
    const LoadedProcessor processor({maskModel(specWithNames({"Vocals", "Accompaniment", "Residual"}))}, 1, kRate);
    ASSERT_NE(nullptr, processor.handle());
    ASSERT_EQ(3, tarvoGetNumOfOutputBusses(processor.handle()));
    // Indexed by bus + 1. Busses -1 and 3 lie outside the three busses, and the expectations below
    // require nothing to be written for them.
    const std::string names[] = {"", "Vocals", "Accompaniment", "Residual", ""};  // busses -1 to 3
    constexpr int32_t kSlack = 4;
    for (int32_t bus = -1; bus <= 3; ++bus) {
        const std::string& name = names[bus + 1];
        // Buffer sizes run from -1 to two beyond the name length, covering no buffer, truncation,
        // an exact fit and room for terminators.
        for (int32_t size = -1; size <= static_cast<int32_t>(name.size()) + 2; ++size) {
            SCOPED_TRACE("bus " + std::to_string(bus) + ", buffer of " + std::to_string(size));
            // `kSlack` '#' characters follow the stated size, so a write past it shows up as a
            // changed '#'.
            std::string buffer(static_cast<size_t>(std::max(size, 0) + kSlack), '#');
            tarvoGetOutputBusName(processor.handle(), bus, buffer.data(), size);
            // The expected buffer holds the name cut to the buffer size, with '\0' filling the
            // rest. "Vocals" with size 3 gives "Voc" and no terminator; size 6 gives "Vocals" with
            // no terminator; size 8 gives "Vocals\0\0"; sizes -1 and 0 write nothing.
            std::string expected(static_cast<size_t>(std::max(size, 0)), '\0');
            expected.replace(0, std::min(expected.size(), name.size()), name, 0, expected.size());
            expected.append(kSlack, '#');
            EXPECT_EQ(expected, buffer);
        }
    }
}

struct RangeCase {
    int32_t id;
    bool written;
    float min, max;
};

TEST(ProcessorApi, ParameterRangesDependOnTheIdentifierAlone) {
    // The expected ranges are: 1 gives -96 to 0, 2 gives -100 to 100, 256 to 511 give 0 to 100,
    // and 512 to 767 give -100 to 100. Every other identifier, 3 included, leaves both outputs
    // unwritten.
    const RangeCase cases[] = {
        {1, true, -96.0f, 0.0f},
        {2, true, -100.0f, 100.0f},
        {3, false, 0, 0},
        {256, true, 0.0f, 100.0f},
        {271, true, 0.0f, 100.0f},
        {272, true, 0.0f, 100.0f},
        {511, true, 0.0f, 100.0f},
        {512, true, -100.0f, 100.0f},
        {767, true, -100.0f, 100.0f},
        {0, false, 0, 0},
        {4, false, 0, 0},
        {255, false, 0, 0},
        {768, false, 0, 0},
        {-1, false, 0, 0},
        {-256, false, 0, 0},
        {INT_MIN, false, 0, 0},
    };
    const LoadedProcessor processor({maskModel()}, 1, kRate);
    // A live handle, NULL, and an address that points at no processor must all produce the same
    // result, so the range can only come from the identifier.
    void* handles[] = {processor.handle(), nullptr, reinterpret_cast<void*>(uintptr_t{8})};
    for (const RangeCase& c : cases) {
        for (void* handle : handles) {
            SCOPED_TRACE("identifier " + std::to_string(c.id));
            float lo = kUntouched, hi = kUntouched;
            tarvoGetParameterRange(handle, c.id, &lo, &hi);
            EXPECT_EQ(c.written ? c.min : kUntouched, lo);
            EXPECT_EQ(c.written ? c.max : kUntouched, hi);
        }
        float aliasLo = kUntouched, aliasHi = kUntouched;
        static_cast<ProcessorState*>(processor.handle())->getParameterRange(c.id, &aliasLo, &aliasHi);
        EXPECT_EQ(c.written ? c.min : kUntouched, aliasLo) << "alias, identifier " << c.id;
        EXPECT_EQ(c.written ? c.max : kUntouched, aliasHi) << "alias, identifier " << c.id;
    }
}

// Every gain and shaping cell, as the parameter exports read them.
std::vector<float> allCells(void* handle) {
    std::vector<float> cells;
    // Seventeen identifiers per block, one past the sixteen-bus maximum, so 272 and 528 are read
    // as well; `FreshProcessorParameters` expects both of those to read 0. That makes 34 cells in
    // all.
    for (int32_t id = 256; id < 256 + 17; ++id) cells.push_back(tarvoGetParameterValue(handle, id));
    for (int32_t id = 512; id < 512 + 17; ++id) cells.push_back(tarvoGetParameterValue(handle, id));
    return cells;
}

TEST(ProcessorApi, FreshProcessorParameters) {
    const LoadedProcessor processor({maskModel()}, 1, kRate);
    for (int32_t bus = 0; bus < 16; ++bus) {
        // A fresh processor starts with every bus gain at 1 and every shaping value at 0.
        EXPECT_EQ(1.0f, tarvoGetParameterValue(processor.handle(), 256 + bus)) << bus;
        EXPECT_EQ(0.0f, tarvoGetParameterValue(processor.handle(), 512 + bus)) << bus;
    }
    // Named parameters, the identifiers just past the sixteen busses, and identifiers with no
    // parameter all read 0 on a fresh processor.
    const int32_t zeroIds[] = {static_cast<int32_t>(ParameterId::ResidualLevel),
                               static_cast<int32_t>(ParameterId::MaskShaping),
                               static_cast<int32_t>(ParameterId::HighBandFillDisabled),
                               272,
                               528,
                               0,
                               4,
                               768,
                               -1};
    for (int32_t id : zeroIds) EXPECT_EQ(0.0f, tarvoGetParameterValue(processor.handle(), id)) << id;
}

struct WriteCase {
    const char* what;
    int32_t id;
    float value;
    std::vector<std::pair<int32_t, double>> reads;  // identifier, value read back (within 1e-6 relative)
};

TEST(ProcessorApi, ParameterWritesAreLimitedAsTheirRangesSay) {
    // Converts decibels to an amplitude ratio: -6 dB is about 0.501 and -120 dB is 1e-6.
    const auto dB = [](double decibels) { return std::pow(10.0, decibels / 20.0); };
    // Expected results of each write: gains are clamped only below (−2 reads 0, while 150 is kept
    // despite the 0 to 100 range), and shaping is clamped to ±100. Identifier 2 writes bus 0's
    // shaping. A residual level sets bus 1's gain and puts bus 0 back to 1; it is clamped to 0 dB
    // above, while below -96 dB bus 1 keeps dB(-120) even though identifier 1 reads -96.
    const WriteCase cases[] = {
        {"negative gain", 259, -2.0f, {{259, 0.0}}},
        {"gain above the range", 259, 150.0f, {{259, 150.0}}},
        {"shaping above 100", 515, 250.0f, {{515, 100.0}}},
        {"shaping below -100", 515, -250.0f, {{515, -100.0}}},
        {"mask shaping is bus 0's", 2, 30.0f, {{512, 30.0}, {2, 30.0}}},
        {"residual level -6 dB", 1, -6.0f, {{256, 1.0}, {257, dB(-6.0)}, {1, -6.0}}},
        {"residual level above 0 dB", 1, 10.0f, {{256, 1.0}, {257, 1.0}, {1, 0.0}}},
        {"residual level below -96 dB", 1, -120.0f, {{257, dB(-120.0)}, {1, -96.0}}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadedProcessor processor({maskModel()}, 1, kRate);
        tarvoSetParameterValue(processor.handle(), 256, 0.25f);  // ResidualLevel must put bus 0 back to 1
        tarvoSetParameterValue(processor.handle(), c.id, c.value);
        for (const auto& [id, expected] : c.reads) {
            // A relative tolerance with a floor: an expected 100 allows 1.01e-4, and an expected 0
            // allows 1e-6.
            const double bound = 1e-6 * (1.0 + std::fabs(expected));
            EXPECT_NEAR(expected, tarvoGetParameterValue(processor.handle(), id), bound) << "identifier " << id;
        }
    }
}

TEST(ProcessorApi, WritesWithoutAParameterChangeNothing) {
    const LoadedProcessor processor({maskModel()}, 1, kRate);
    const std::vector<float> before = allCells(processor.handle());
    // 527 + 1 is 528, one past the seventeen shaping cells `allCells` reads; 3 has no range
    // either, and the list ends with both integer extremes.
    for (int32_t id : {0, 3, 4, 255, 272, 527 + 1, 768, -1, -257, INT_MIN, INT_MAX}) {
        tarvoSetParameterValue(processor.handle(), id, 7.0f);
        EXPECT_EQ(before, allCells(processor.handle())) << "identifier " << id;
    }
    // Writing 7 to all of those identifiers must not have reached this flag either.
    EXPECT_EQ(0.0f,
              tarvoGetParameterValue(processor.handle(), static_cast<int32_t>(ParameterId::HighBandFillDisabled)));
}

// A host that computes a parameter and gets NaN must not lose its audio: the write keeps the previous value,
// which stays inside the range, and the output is that of a processor that never saw the write.
TEST(ProcessorApi, NaNWritesKeepEveryParameterAndTheOutput) {
    // Quiet NaNs of both signs and a signaling NaN.
    const float nans[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::signaling_NaN()};
    const int32_t ids[] = {1, 2, 256, 257, 258, 512, 513, 514};
    // Both processors get identical non-default settings, so a NaN write that reset a value to its
    // default would also show up.
    const auto configure = [](void* handle) {
        tarvoSetParameterValue(handle, 1, -6.0f);
        tarvoSetParameterValue(handle, 256, 0.5f);
        tarvoSetParameterValue(handle, 258, 3.0f);
        tarvoSetParameterValue(handle, 512, 30.0f);
        tarvoSetParameterValue(handle, 513, -40.0f);
    };
    const Audio input = noise(2, 1200, 61);
    const LoadedProcessor written(threeStemModels(), 2, kRate), untouched(threeStemModels(), 2, kRate);
    ASSERT_NE(nullptr, written.handle());
    configure(written.handle());
    configure(untouched.handle());
    const std::vector<float> before = allCells(written.handle());
    // Identifier 1 is read separately because `allCells` does not include it.
    const float residualLevel = tarvoGetParameterValue(written.handle(), 1);

    for (const int32_t id : ids) {
        for (const float nan : nans) {
            SCOPED_TRACE("identifier " + std::to_string(id));
            tarvoSetParameterValue(written.handle(), id, nan);
            EXPECT_EQ(before, allCells(written.handle()));
            EXPECT_EQ(residualLevel, tarvoGetParameterValue(written.handle(), 1));
            float lo = 0.0f, hi = 0.0f;
            tarvoGetParameterRange(written.handle(), id, &lo, &hi);
            const float value = tarvoGetParameterValue(written.handle(), id);
            EXPECT_GE(value, lo);
            // Gain identifiers report a maximum of 100 but accept more (see
            // `InfiniteGainsAreStored`), so only their lower bound is checked.
            const bool isGain = id >= 256 && id < 512;  // gains have no upper limit
            if (!isGain) {
                EXPECT_LE(value, hi);
            }
        }
    }
    // Both processors are streamed identically; any parameter a NaN write changed would make the
    // bits differ.
    const Audio expected = stream(untouched, input, {256}, {100});
    const Audio actual = stream(written, input, {256}, {100});
    // Requires enough output that the comparison covers real audio, not just the start of the
    // stream.
    ASSERT_GT(actual[0].size(), 1000u);
    for (const auto& channel : actual)
        EXPECT_TRUE(std::none_of(channel.begin(), channel.end(), [](float v) { return std::isnan(v); }));
    EXPECT_TRUE(sameBits(expected, actual));
}

// A gain has no upper limit, an infinite one included: that is the host's choice.
TEST(ProcessorApi, InfiniteGainsAreStored) {
    const LoadedProcessor processor({maskModel()}, 1, kRate);
    const float inf = std::numeric_limits<float>::infinity();
    tarvoSetParameterValue(processor.handle(), 256, inf);
    EXPECT_EQ(inf, tarvoGetParameterValue(processor.handle(), 256));
    tarvoSetParameterValue(processor.handle(), 257, -inf);
    // Negative infinity is clamped to the gain's lower limit of 0.
    EXPECT_EQ(0.0f, tarvoGetParameterValue(processor.handle(), 257));
}

TEST(ProcessorApi, InfoAtTwiceTheModelRate) {
    MaskModelSpec spec;
    spec.sampleRate = 24000.0;
    spec.fftSize = 128;
    spec.frameSize = 96;
    spec.hopSize = 24;
    spec.bins = 60;
    // The same model, loaded once at its own rate and once at twice that rate.
    const LoadedProcessor atModelRate({maskModel(spec)}, 2, 24000.0), doubled({maskModel(spec)}, 2, 48000.0);
    ASSERT_NE(nullptr, atModelRate.handle());
    ASSERT_NE(nullptr, doubled.handle());
    TarvoProcessorInfo base, info;
    // Fills `info` with a byte pattern, so any field the export leaves unset will not match the
    // expected value by chance.
    std::memset(&info, 0x5a, sizeof info);
    tarvoGetProcessorInfo(atModelRate.handle(), &base);
    tarvoGetProcessorInfo(doubled.handle(), &info);
    // The struct's size is pinned, so its layout as seen by C hosts cannot change unnoticed.
    EXPECT_EQ(24u, sizeof(TarvoProcessorInfo));
    // Sample rate, frame and hop are reported as the model has them, not scaled to the processor's
    // rate.
    EXPECT_EQ(24000.0, info.sampleRate);
    EXPECT_EQ(1, info.numChannels) << "the model's channels, not the processor's";
    EXPECT_EQ(96, info.frameSize);
    EXPECT_EQ(24, info.hopSize);
    EXPECT_GT(base.latency, 0);
    EXPECT_EQ(2 * base.latency, info.latency) << "latency counts samples at the processor's rate";
}

// With every gain 1 and no shaping the busses add back up to the input, so output sample i is input sample
// i. Pushed one sample at a time, the reported latency is the longest any sample waits: output i is
// readable once i + latency samples are in, measured here without asking the library. Every road: one
// model and a separator, planar and interleaved calls.
TEST(ProcessorApi, LatencyIsTheLongestWaitOfASample) {
    struct Case {
        double rate;
        int modelDelay;  // frames the last model holds back
        int numModels;
        bool interleaved;
    };
    const Case cases[] = {{48000.0, 0, 3, false}, {96000.0, 0, 3, false}, {48000.0, 2, 3, false},
                          {96000.0, 1, 3, false}, {48000.0, 2, 3, true},  {48000.0, 0, 1, false},
                          {48000.0, 2, 1, false}, {96000.0, 1, 1, true},  {48000.0, 0, 1, true}};
    for (const Case c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + ", model delay " + std::to_string(c.modelDelay) + ", " +
                     std::to_string(c.numModels) + " models" + (c.interleaved ? ", interleaved" : ", planar"));
        const int channels = c.interleaved ? 2 : 1;
        std::vector<ModelFile> models = threeStemModels(channels);
        // The list is cut to the requested model count, and then its last entry (the only one when
        // numModels is 1) is replaced by the delayed model.
        models.resize(static_cast<size_t>(c.numModels));
        MaskModelSpec delayed;
        delayed.channels = channels;
        delayed.delay = c.modelDelay;
        models.back() = maskModel(delayed);
        const LoadedProcessor processor(models, channels, c.rate);
        ASSERT_NE(nullptr, processor.handle());
        TarvoProcessorInfo info;
        tarvoGetProcessorInfo(processor.handle(), &info);
        const Audio input = noise(channels, 3000, 21);
        Audio out(static_cast<size_t>(channels));
        int64_t longestWait = 0;
        // One sample is pushed at a time and all pending output is drained after each push, so
        // `out` grows exactly when output becomes readable.
        for (size_t pushed = 1; pushed <= input[0].size(); ++pushed) {
            const size_t before = out[0].size();
            if (c.interleaved) {
                processor.addInterleaved(input, pushed - 1, 1);
                processor.drainInterleaved(out);
            } else {
                processor.add(input, pushed - 1, 1);
                processor.drain(out);
            }
            // `before` is the index of the first newly readable sample, which arrived once
            // `pushed` inputs were in, so its wait is pushed - before. Output comes in whole hops,
            // so the first sample of each hop is the one that waits longest within it.
            if (out[0].size() > before) longestWait = std::max<int64_t>(longestWait, int64_t(pushed) - int64_t(before));
        }
        ASSERT_GT(out[0].size(), 2800u);
        EXPECT_EQ(info.latency, longestWait);
        // With unit gains and no shaping the output must reproduce the input, sample for sample.
        for (int ch = 0; ch < channels; ++ch)
            for (size_t i = 0; i < out[ch].size(); ++i)
                ASSERT_NEAR(input[ch][i], out[ch][i], 1e-5) << "channel " << ch << " sample " << i;
    }
}

TEST(ProcessorApi, ResetEqualsAFreshHandleWithTheParametersKept) {
    const auto configure = [](void* handle) {
        tarvoSetParameterValue(handle, 256, 0.7f);
        tarvoSetParameterValue(handle, 512 + 3, 40.0f);
        tarvoSetParameterValue(handle, 256 + 3, 0.2f);
    };
    const Audio before = noise(2, 1500, 31), after = noise(2, 2500, 32);
    const LoadedProcessor used(threeStemModels(), 2, kRate), fresh(threeStemModels(), 2, kRate);
    configure(used.handle());
    configure(fresh.handle());
    used.add(before, 0, 1500);
    Audio discarded;
    // Reads only part of the output, so the reset has to discard both pending output and the
    // internal history.
    used.get(discarded, 100);
    ASSERT_GT(tarvoGetNumOfPendingSamples(used.handle()), 0);
    tarvoResetProcessorState(used.handle());
    EXPECT_EQ(0, tarvoGetNumOfPendingSamples(used.handle()));
    // Parameters survive the reset; only the audio state is cleared.
    EXPECT_EQ(0.7f, tarvoGetParameterValue(used.handle(), 256));
    EXPECT_EQ(40.0f, tarvoGetParameterValue(used.handle(), 512 + 3));

    // The fresh processor has seen nothing but `after`, so a reset that kept any history would
    // change the bits.
    const Audio expected = stream(fresh, after, {333}, {100});
    const Audio actual = stream(used, after, {333}, {100});
    ASSERT_GT(expected[0].size(), 1000u);
    EXPECT_TRUE(sameBits(expected, actual));
}

TEST(ProcessorApi, StemSeparatorOutputDoesNotDependOnBlockSizes) {
    struct Blocks {
        std::vector<int32_t> pushes, pulls;
    };
    const Blocks patterns[] = {
        {{1}, {1}}, {{16}, {16}}, {{7, 300, 16, 1}, {5, 33, 160}}, {{4096}, {4096}}, {{63}, {1000}},
    };
    const Audio input = noise(2, 3000, 41);
    const LoadedProcessor reference(threeStemModels(), 2, kRate);
    ASSERT_NE(nullptr, reference.handle());
    // Silencing bus 1 stops the busses adding back up to the input, so the output depends on the
    // models' masks and their smoothing state.
    tarvoSetParameterValue(reference.handle(), 256 + 1, 0.0f);
    // No read of 3000 succeeds before the end, so the reference output comes entirely from the
    // final drain.
    const Audio expected = stream(reference, input, {3000}, {3000});
    ASSERT_GT(expected[0].size(), 2900u);
    for (const Blocks& blocks : patterns) {
        SCOPED_TRACE("first push " + std::to_string(blocks.pushes[0]) + ", first pull " +
                     std::to_string(blocks.pulls[0]));
        const LoadedProcessor processor(threeStemModels(), 2, kRate);
        tarvoSetParameterValue(processor.handle(), 256 + 1, 0.0f);
        EXPECT_TRUE(sameBits(expected, stream(processor, input, blocks.pushes, blocks.pulls)));
    }
}

// One stem alone (its gain 1, every other bus 0) from the separator, which runs its models on worker
// threads, is the single-model processor of that model with its residual silenced, bit for bit.
TEST(ProcessorApi, StemSeparatorSoloBusEqualsItsModelAlone) {
    const std::vector<ModelFile> models = threeStemModels();
    const Audio input = noise(2, 2500, 51);
    for (int32_t stem = 0; stem < 3; ++stem) {
        for (const float shaping : {0.0f, 40.0f, -60.0f}) {
            SCOPED_TRACE("stem " + std::to_string(stem) + ", shaping " + std::to_string(shaping));
            const LoadedProcessor separator(models, 2, kRate), single({models[stem]}, 2, kRate);
            ASSERT_EQ(4, tarvoGetNumOfOutputBusses(separator.handle()));
            for (int32_t bus = 0; bus < 4; ++bus)
                tarvoSetParameterValue(separator.handle(), 256 + bus, bus == stem ? 1.0f : 0.0f);
            tarvoSetParameterValue(separator.handle(), 512 + stem, shaping);
            // On the single model, bus 0 is its stem and bus 1 is the residual being silenced; the
            // shaping written to bus 0 matches the separator's shaping on bus `stem`.
            tarvoSetParameterValue(single.handle(), 256 + 1, 0.0f);
            tarvoSetParameterValue(single.handle(), 512, shaping);

            // Pushes of 500 and reads of 250, the same pattern for both processors.
            const Audio expected = stream(single, input, {500}, {250});
            ASSERT_GT(expected[0].size(), 2000u);
            EXPECT_TRUE(sameBits(expected, stream(separator, input, {500}, {250})));
        }
    }
}

TEST(ProcessorApi, ModelErrorsLeaveTheExportsAsExceptions) {
    MaskModelSpec broken;
    broken.inputCode = 5;  // loads, but cannot be packed
    const std::vector<std::vector<ModelFile>> sets = {{maskModel(broken)}, {maskModel(), maskModel(broken)}};
    for (const auto& files : sets) {
        SCOPED_TRACE(std::to_string(files.size()) + " models");
        const LoadedProcessor processor(files, 1, kRate);
        ASSERT_NE(nullptr, processor.handle());
        const Audio input = noise(1, 200, 61);
        // The model error surfaces as a `std::runtime_error` from the add call, on the
        // single-model path and on the separator path alike.
        EXPECT_THROW(processor.add(input, 0, 200), std::runtime_error);
        // After a failed add, reset leaves nothing pending, and the next add fails again in the
        // same way.
        tarvoResetProcessorState(processor.handle());
        EXPECT_EQ(0, tarvoGetNumOfPendingSamples(processor.handle()));
        EXPECT_THROW(processor.add(input, 0, 200), std::runtime_error);
    }
}

}  // namespace
}  // namespace tarvo::test
