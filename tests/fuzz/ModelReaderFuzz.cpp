// Feeds arbitrary bytes to the model reader; a model that loads is then run for a few frames, alone and
// inside a processor and a stem separator of two copies, since a hostile file must not be able to make
// frame processing read or write out of bounds either.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "MemoryInputStream.h"
#include "TarvoEngine.h"
#include "core/Signal.h"
#include "nn/FrameFlow.h"
#include "nn/ModelFileFormat.h"
#include "nn/NeuralModel.h"

namespace {

using tarvo::cappedProduct;
using tarvo::cappedSum;

// Work per input, summed over every frame run, in the units of NeuralModel::frameCost, each frame counted as
// the busiest push. The loader allows far more than a sanitized run gets through before the timeout; models
// that load but cost more than this budget run no frames, and processors run only when all of it fits.
// Counted as below, the budget is a few tenths of a second of a sanitized run.
constexpr int64_t kWorkBudget = int64_t{1} << 28;
constexpr int32_t kProcessorChannels = 2;
constexpr int32_t kModelOnlyFrames = 6;
// Frames each processor cuts from the audio it is given first: enough to overlap-add; after a reset it
// gets a third of that audio again.
constexpr int32_t kProcessorFrames = 4;

// Under the sanitizers, work outside the layers costs far more than a layer's unit: strided packing,
// unpacking and copies between channels about this much per value, the processor's windows and transforms
// per sample and channel, and its mixing (queueing, reshaping masks through polar form, residual) per bin,
// channel and bus. Measured against the layers' units in the fuzz build.
constexpr int64_t kValueCost = 64;
constexpr int64_t kTransformCost = 256;
constexpr int64_t kMixCost = 512;
// Passes over the layers' state: allocation with the first frame, then every reset.
constexpr int64_t kStatePasses = 3;

int64_t nonNegative(int32_t value) { return std::max<int64_t>(value, 0); }

// Cells the input packing walks per frame; the banded packing reads every bin of a band for the one row it
// makes.
int64_t packedCells(const tarvo::NeuralModel<float>& model) {
    const bool complex =
        model.inputPacking == tarvo::RealImaginary || model.inputPacking == tarvo::BandedRealImaginary;
    const int64_t columns =
        cappedProduct(nonNegative(model.numInputChannels), complex ? 2 : nonNegative(model.historyLength));
    const int64_t rows = nonNegative(model.featureCount) +
                         (model.inputPacking == tarvo::BandedRealImaginary ? nonNegative(model.numBins) : 0);
    return cappedProduct(columns, rows);
}

// One frame of `bins` bins through the model: what the loader bounded, with packing and unpacking at their
// sanitized cost.
int64_t modelFrameWork(const tarvo::NeuralModel<float>& model, int64_t bins) {
    const int64_t values = cappedSum(packedCells(model), cappedProduct(model.resultColumns, bins));
    return cappedSum(model.frameCost.pushWork, cappedProduct(values, kValueCost));
}

int64_t stateWork(const tarvo::NeuralModel<float>& model) {
    return cappedProduct(model.frameCost.memory, kStatePasses);
}

int64_t modelOnlyWork(const tarvo::NeuralModel<float>& model) {
    return cappedSum(cappedProduct(kModelOnlyFrames, modelFrameWork(model, int64_t{model.numBins} + 1)),
                     stateWork(model));
}

// The processors are made at the model's own rate, where they keep its sizes (scaled by 2^0).
struct StftSizes {
    int64_t fft;
    int64_t frame;
    int64_t hop;
};

StftSizes processorSizes(const tarvo::NeuralModel<float>& model) {
    return {model.fftSize, model.frameSize, model.hopSize};
}

// The zeros a reset queues ahead of the audio: up to the hop the first frame completes, which starts a hop
// before the frame's end with short windows and a hop past the centred short window with long ones.
int64_t primedSamples(const StftSizes& sizes) {
    if (sizes.frame < 3 * sizes.hop) return sizes.frame - sizes.hop;
    return (sizes.frame - 2 * sizes.hop) / 2 + sizes.hop;
}

// Frames cut from `samples` samples given after a reset: one whenever a whole frame is queued, each
// letting go of one hop, however the audio is split into blocks.
int64_t framesCut(const StftSizes& sizes, int64_t samples) {
    const int64_t queued = primedSamples(sizes) + samples;
    return queued < sizes.frame ? 0 : (queued - sizes.frame) / sizes.hop + 1;
}

// The audio after a reset that cuts exactly `frames` frames (at least one).
int64_t audioForFrames(const StftSizes& sizes, int64_t frames) {
    return sizes.frame - primedSamples(sizes) + (frames - 1) * sizes.hop;
}

// What runProcessor adds: three blocks that cut kProcessorFrames frames, then after the reset the first
// block again.
struct ProcessorAudio {
    int32_t blocks[3];
    int64_t frames;
};

ProcessorAudio processorAudio(const StftSizes& sizes) {
    const int64_t total = audioForFrames(sizes, kProcessorFrames);
    const auto third = static_cast<int32_t>(total / 3);
    return {{third, third, static_cast<int32_t>(total - 2 * int64_t{third})},
            framesCut(sizes, total) + framesCut(sizes, third)};
}

// One processor frame besides the models: the transforms of every channel, the spectrum spread to the
// models' channels, and per bus (every model's outputs and the residual) the queued copy, which has the
// models' output channels, and the mixing on the processor's channels. Each mix takes an input frame, so
// over the run there is at most one inverse transform per frame.
int64_t processorFrameOwnWork(const tarvo::NeuralModel<float>& model, int32_t numModels) {
    const StftSizes sizes = processorSizes(model);
    const int64_t fft = std::max<int64_t>({sizes.fft, sizes.frame, 2});
    const int64_t bins = fft / 2 + 1;
    const int64_t busses = numModels * nonNegative(model.outputCount) + 1;
    const int64_t transforms = cappedProduct(kProcessorChannels, fft, kTransformCost);
    const int64_t spread = cappedProduct(nonNegative(model.numInputChannels), bins, kValueCost);
    const int64_t perBus =
        cappedSum(kProcessorChannels * kMixCost, cappedProduct(nonNegative(model.numOutputChannels), kValueCost));
    return cappedSum(cappedSum(transforms, spread), cappedProduct(busses, bins, perBus));
}

// Every frame both processors cut, each with its models, and the state of every model they load.
int64_t processorsWork(const tarvo::NeuralModel<float>& model) {
    const int64_t frames = processorAudio(processorSizes(model)).frames;
    const int64_t bins = std::max<int64_t>({model.fftSize, model.frameSize, 2}) / 2 + 1;
    int64_t work = 0;
    for (int32_t numModels : {1, 2}) {
        const int64_t models = cappedProduct(numModels, modelFrameWork(model, bins));
        work = cappedSum(work, cappedProduct(frames, cappedSum(processorFrameOwnWork(model, numModels), models)));
        work = cappedSum(work, cappedProduct(numModels, stateWork(model)));
    }
    return work;
}

void runFrames(tarvo::NeuralModel<float>& model) {
    tarvo::ComplexSignal32 frame(model.numInputChannels, model.numBins + 1);
    for (int32_t c = 0; c < frame.numChannels; ++c) {
        auto* bins = frame.getChannelPointer(c);
        for (int32_t j = 0; j < frame.numSamples; ++j) bins[j] = {0.25f * static_cast<float>(j % 7) - 0.5f, 0.125f * c};
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kModelOnlyFrames / 2; ++i) model.processFrame(frame);
        model.reset();
    }
}

// The processor reads its models from paths: the input goes into an anonymous in-memory file.
class MemoryFile {
public:
    explicit MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("tarvo-fuzz-model", 0)) {
        if (fd_ < 0) return;
        for (size_t written = 0; written < size;) {
            const ssize_t n = write(fd_, data + written, size - written);
            if (n <= 0) return;
            written += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() {
        if (fd_ >= 0) close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& path() const { return path_; }  // empty when the file could not be made

private:
    int fd_;
    std::string path_;
};

// The blocks of processorAudio as interleaved stereo, everything read after them, a reset, the first block.
void runProcessor(void* processor, const tarvo::NeuralModel<float>& model) {
    const ProcessorAudio audio = processorAudio(processorSizes(model));
    const int32_t longest = *std::max_element(audio.blocks, audio.blocks + 3);
    std::vector<float> samples(static_cast<size_t>(longest) * kProcessorChannels);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    try {
        for (int32_t block : audio.blocks) tarvoAddAudioInterleaved(processor, samples.data(), block);
        const int32_t pending = tarvoGetNumOfPendingSamples(processor);
        std::vector<float> out(static_cast<size_t>(pending) * kProcessorChannels);
        tarvoGetAudioInterleaved(processor, out.data(), pending);
        tarvoResetProcessorState(processor);
        tarvoAddAudioInterleaved(processor, samples.data(), audio.blocks[0]);
    } catch (const std::exception&) {
        // A model that refuses its frames is a valid outcome; memory errors are not.
    }
}

void runProcessors(const uint8_t* data, size_t size, const tarvo::NeuralModel<float>& model) {
    const MemoryFile file(data, size);
    if (file.path().empty()) return;
    const char* paths[] = {file.path().c_str(), file.path().c_str()};
    for (int32_t numModels : {1, 2}) {
        void* processor = tarvoCreateStemSeparator(numModels, paths, kProcessorChannels, model.sampleRate);
        if (processor == nullptr) continue;
        runProcessor(processor, model);
        tarvoDeleteProcessor(processor);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto stream = std::make_shared<tarvo::test::MemoryInputStream>(std::string(reinterpret_cast<const char*>(data), size));
    tarvo::NeuralModel<float> model;
    // Frames run only through models a frame processor accepts; the others serve the tensor road alone.
    if (!model.read(stream) || !model.unpackingFitsPackedRows()) return 0;
    if (modelOnlyWork(model) > kWorkBudget) return 0;
    try {
        runFrames(model);
    } catch (const std::exception&) {
        // Refusing a frame the model was not built for is a valid outcome; memory errors are not.
    }
    if (model.frameSize > 0 && model.hopSize > 0 &&
        cappedSum(modelOnlyWork(model), processorsWork(model)) <= kWorkBudget)
        runProcessors(data, size, model);
    return 0;
}
