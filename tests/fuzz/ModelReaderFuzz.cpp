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
#include "nn/NeuralModel.h"

namespace {

// Work per input, summed over every frame run, in the units of NeuralModel::frameCost (multiply-adds and
// values moved), each frame counted as the busiest push. The loader allows far more than a sanitized run
// gets through before the timeout; models that load but cost more than this budget run no frames.
constexpr int64_t kWorkBudget = int64_t{1} << 25;
constexpr int32_t kProcessorChannels = 2;
constexpr int32_t kProcessorFrames = 4;

// One frame through the model: packing, every layer, unpacking, as the loader bounded it.
int64_t modelFrameWork(const tarvo::NeuralModel<float>& model) { return model.frameCost.pushWork; }

// One processor frame: windowing and both transforms on every channel, then the models.
int64_t processorFrameWork(const tarvo::NeuralModel<float>& model, int32_t numModels) {
    const int64_t transform = int64_t{std::max(model.fftSize, model.frameSize)} * kProcessorChannels * 32;
    return transform + numModels * modelFrameWork(model);
}

int64_t modelOnlyWork(const tarvo::NeuralModel<float>& model) { return 6 * modelFrameWork(model); }

int64_t processorsWork(const tarvo::NeuralModel<float>& model) {
    return kProcessorFrames * (processorFrameWork(model, 1) + processorFrameWork(model, 2));
}

void runFrames(tarvo::NeuralModel<float>& model) {
    tarvo::ComplexSignal32 frame(model.numInputChannels, model.numBins + 1);
    for (int32_t c = 0; c < frame.numChannels; ++c) {
        auto* bins = frame.getChannelPointer(c);
        for (int32_t j = 0; j < frame.numSamples; ++j) bins[j] = {0.25f * static_cast<float>(j % 7) - 0.5f, 0.125f * c};
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) model.processFrame(frame);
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

// Enough audio for kProcessorFrames frames, in three blocks of interleaved stereo, then everything read.
void runProcessor(void* processor, const tarvo::NeuralModel<float>& model) {
    const int64_t total = int64_t{model.frameSize} + int64_t{model.hopSize} * (kProcessorFrames - 1);
    const auto block = static_cast<int32_t>(total / 3 + 1);
    std::vector<float> samples(static_cast<size_t>(block) * kProcessorChannels);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    try {
        for (int i = 0; i < 3; ++i) tarvoAddAudioInterleaved(processor, samples.data(), block);
        const int32_t pending = tarvoGetNumOfPendingSamples(processor);
        std::vector<float> out(static_cast<size_t>(pending) * kProcessorChannels);
        tarvoGetAudioInterleaved(processor, out.data(), pending);
        tarvoResetProcessorState(processor);
        tarvoAddAudioInterleaved(processor, samples.data(), block);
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
    if (model.frameSize > 0 && model.hopSize > 0 && modelOnlyWork(model) + processorsWork(model) <= kWorkBudget)
        runProcessors(data, size, model);
    return 0;
}
