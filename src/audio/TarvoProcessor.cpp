#include "audio/TarvoProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/FileStream.h"
#include "platform/Memory.h"

namespace tarvo {

namespace {

// Beyond this many octaves every size either vanishes or outgrows the transform, so the exponent never
// needs a wider integer.
constexpr double kMaxOctaves = 64.0;

bool isFinitePositive(double value) { return std::isfinite(value) && value > 0.0; }

// size * scale rounded half to even (set-up runs rounding to nearest); nothing when it leaves int32.
std::optional<int32_t> scaledSize(int32_t size, double scale) {
    const double scaled = std::nearbyint(static_cast<double>(size) * scale);
    if (!(scaled >= 0.0 && scaled <= static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::nullopt;
    return static_cast<int32_t>(scaled);
}

AudioFormat defaultFormat(int32_t numChannels, double sampleRate) {
    AudioFormat format;
    format.setDefaultLayout(numChannels);
    format.sampleRate = sampleRate;
    return format;
}

// Takes the model's format when none is set yet, else requires the same rate and channel types.
bool agreeOrTake(AudioFormat& gathered, const AudioFormat& model) {
    if (!gathered.isSet()) {
        gathered = model;
        return true;
    }
    return gathered == model;
}

}  // namespace

TarvoProcessor::TarvoProcessor() {
    for (auto& gain : gains) gain.store(1.0f);
    for (auto& shaping : shapings) shaping.store(0.0f);
    highBandFill.store(1.0f);
}

// Workers may still hold tasks on the models: the pool goes first.
TarvoProcessor::~TarvoProcessor() { threadPool.reset(); }

std::string copyPathString(const std::string& path) { return std::string(path); }

bool TarvoProcessor::loadModels(const std::vector<std::string>& paths) {
    modelsReady = false;
    stageCosts_.clear();
    numModels = static_cast<int32_t>(paths.size());
    models.resize(paths.size());
    modelInputFormat = AudioFormat();
    modelOutputFormat = AudioFormat();
    busNames.clear();

    std::optional<SpectralSizes> reference;
    for (int32_t i = 0; i < numModels; ++i)
        if (!loadModel(i, paths[static_cast<size_t>(i)], reference)) return false;
    // The residual name: with one model its own last name, with several the first model's.
    if (numModels > 0) busNames.push_back(models.front().outputNames.back());
    resetBusQueues();
    setQueueFrameLimits();

    if (inputFormat.isSet()) {
        const AudioFormat current = inputFormat;
        if (!BaseAudioProcessor::prepare(current, current) || !configureStft()) return false;
    }
    if (numModels > 1) {
        threadPool.reset();
        threadPool = std::make_unique<ThreadPool>(numModels);
        reserveSmallBlocks();
    }
    modelsReady = numModels > 0;
    return true;
}

// Every frame the calling thread and the workers make small blocks that the other side frees: the owners
// of signals and tensors, the tasks and their results. How many are alive at once depends on how the
// threads happen to run (a worker that stops right after handing over a result still holds its task while
// the caller queues the next), so a stream warmed up on one interleaving could ask the system for more on
// another. A reserve for the worst of them keeps a warmed-up stream off the system allocator.
void TarvoProcessor::reserveSmallBlocks() const {
    constexpr int32_t kSmallBlockBytes = 256;
    constexpr int32_t kSmallBlocksPerModel = 32;
    for (int32_t size = platform::kMemoryAlignment; size <= kSmallBlockBytes; size += platform::kMemoryAlignment)
        platform::reserveSharedBlocks(size, kSmallBlocksPerModel * numModels);
}

bool TarvoProcessor::loadModel(int32_t index, const std::string& path, std::optional<SpectralSizes>& reference) {
    auto stream = std::make_shared<FileStream>();
    if (!stream->open(path, FileAccess::read, FileOpenMode::openExisting)) return false;
    NeuralModel<float>& model = models[static_cast<size_t>(index)];
    if (!model.read(stream)) return false;
    stream.reset();

    // Frames are unpacked into at most kMaxBusses - 1 busses, and never past the rows a frame packs.
    if (model.outputCount < 1 || !model.unpackingFitsPackedRows()) return false;
    // Every input frame is paired with one result frame of every model, so results must keep its rate.
    if (!(model.outputTiming.rate == FrameRate{1, 1})) return false;
    if (static_cast<int64_t>(busNames.size()) + model.outputCount + 1 > kMaxBusses) return false;
    // Every model runs on the first one's frames, so later models must have its frame size and hop exactly.
    if (!reference) reference = SpectralSizes{model.fftSize, model.frameSize, model.hopSize};
    if (model.frameSize != reference->frameSize || model.hopSize != reference->hopSize) return false;
    if (!gatherFormats(model)) return false;
    auto name = model.outputNames.begin();
    for (int32_t k = 0; k < model.outputCount && name != model.outputNames.end(); ++k) busNames.push_back(*name++);
    return true;
}

bool TarvoProcessor::gatherFormats(const NeuralModel<float>& model) {
    // Rates the scaling could not take, and channel counts no format holds.
    if (!isFinitePositive(model.sampleRate) || model.numInputChannels < 1 || model.numOutputChannels < 1)
        return false;
    return agreeOrTake(modelInputFormat, defaultFormat(model.numInputChannels, model.sampleRate)) &&
           agreeOrTake(modelOutputFormat, defaultFormat(model.numOutputChannels, model.sampleRate));
}

void TarvoProcessor::resetBusQueues() {
    const size_t count = busNames.empty() ? 0 : busNames.size() - 1;
    for (auto& queue : busQueues) spareFrames_.recycleAll(queue);
    busQueues.resize(count);
}

// An input frame waits for the results of the latest model, the frame being mixed included; a model's bus
// frames wait for the latest model too, less their own delay, plus what the model gives early or at once.
void TarvoProcessor::setQueueFrameLimits() {
    double latest = 0.0;
    for (const NeuralModel<float>& model : models) latest = std::max(latest, model.outputTiming.lead);
    inputFrameLimit_ = static_cast<size_t>(wholeFrames(latest)) + 1 + kQueueSlackFrames;
    busFrameLimits_.clear();
    for (const NeuralModel<float>& model : models) {
        const FrameTiming& timing = model.outputTiming;
        const size_t limit = static_cast<size_t>(wholeFrames(latest - timing.lead + timing.early) + timing.burst) +
                             kQueueSlackFrames;
        busFrameLimits_.insert(busFrameLimits_.end(), static_cast<size_t>(model.outputCount), limit);
    }
}

namespace {

// Floats of `frames` spectra of `channels` channels at that FFT size.
int64_t spectraValues(int64_t frames, int32_t channels, int32_t fft) {
    const int64_t bins = int64_t{std::max(fft, 0)} / 2 + 1;
    return cappedProduct(frames, std::max(channels, 1), bins, 2);
}

}  // namespace

int64_t TarvoProcessor::inputWaitingValues(int32_t fft) const {
    return spectraValues(static_cast<int64_t>(inputFrameLimit_), inputFormat.numChannels(), fft);
}

int64_t TarvoProcessor::busWaitingValues(size_t index, int32_t fft) const {
    size_t first = 0;
    for (size_t m = 0; m < index && m < models.size(); ++m) first += static_cast<size_t>(models[m].outputCount);
    const size_t count = index < models.size() ? static_cast<size_t>(models[index].outputCount) : 0;
    int64_t values = 0;
    for (size_t bus = first; bus < first + count && bus < busFrameLimits_.size(); ++bus)
        values = cappedSum(values, spectraValues(static_cast<int64_t>(busFrameLimits_[bus]),
                                                 modelOutputFormat.numChannels(), fft));
    return values;
}

int64_t TarvoProcessor::waitingValues(int32_t fft) const {
    int64_t values = inputWaitingValues(fft);
    for (size_t m = 0; m < models.size(); ++m) values = cappedSum(values, busWaitingValues(m, fft));
    return values;
}

bool TarvoProcessor::prepare(const AudioFormat& input, const AudioFormat& output) {
    // After a failed load the gathered formats may be set while models, names and queues disagree.
    if (!modelsReady || !modelInputFormat.isSet() || !modelOutputFormat.isSet()) return false;
    if (!input.isUsable() || !output.isUsable() || !scaledSizes(input)) return false;
    if (!BaseAudioProcessor::prepare(input, output)) return false;
    return configureStft();
}

std::optional<TarvoProcessor::SpectralSizes> TarvoProcessor::scaledSizes(const AudioFormat& input) const {
    if (models.empty()) return std::nullopt;
    const NeuralModel<float>& first = models.front();
    int32_t k = 0;
    if (input.isSet() && modelInputFormat.isSet()) {
        const double octaves = std::ceil(std::log(input.sampleRate / modelOutputFormat.sampleRate) / std::log(2.0));
        if (!(std::abs(octaves) <= kMaxOctaves)) return std::nullopt;
        k = static_cast<int32_t>(octaves);
    }
    const double scale = std::pow(2.0, k);
    const auto fft = scaledSize(first.fftSize, scale);
    const auto frame = scaledSize(first.frameSize, scale);
    const auto hop = scaledSize(first.hopSize, scale);
    if (!fft || !frame || !hop || !spectralSizesValid(*fft, *frame, *hop)) return std::nullopt;
    return SpectralSizes{*fft, *frame, *hop};
}

bool TarvoProcessor::configureStft() {
    const std::optional<SpectralSizes> sizes = scaledSizes(inputFormat);
    if (!sizes) return false;
    // The spectra the queues keep waiting for the models, all of them together.
    if (waitingValues(sizes->fftSize) > kMaxWaitingValues) return false;
    // The rate can make the FFT size far larger than the models' own, and with it every stage.
    std::optional<std::vector<ModelCost>> costs = costsAt(*sizes);
    if (!costs) return false;
    setSpectralParameters(sizes->fftSize, sizes->frameSize, sizes->hopSize);
    stageCosts_ = std::move(*costs);
    return true;
}

// Models run side by side on the pool, so each is held to the bounds on its own, with the stages it brings
// and those every model shares.
std::optional<std::vector<ModelCost>> TarvoProcessor::costsAt(const SpectralSizes& sizes) const {
    if (models.empty()) return std::nullopt;
    StageShape shape;
    shape.fftSize = sizes.fftSize;
    shape.frameSize = sizes.frameSize;
    shape.hopSize = sizes.hopSize;
    shape.inputChannels = std::max(inputFormat.numChannels(), 1);
    shape.outputChannels = std::max(outputFormat.numChannels(), 1);
    shape.modelInputChannels = std::max(modelInputFormat.numChannels(), 1);
    shape.modelOutputChannels = std::max(modelOutputFormat.numChannels(), 1);
    shape.masks = models.front().outputMode == 0;
    const double rate = inputFormat.isSet() ? inputFormat.sampleRate : modelInputFormat.sampleRate;
    const double framesPerSecond = rate / sizes.hopSize;
    const int64_t inputWaiting = inputWaitingValues(sizes.fftSize);

    std::vector<ModelCost> costs;
    for (size_t m = 0; m < models.size(); ++m) {
        const NeuralModel<float>& model = models[m];
        ModelStages stages;
        stages.busses = model.outputCount;
        stages.resultColumns = model.resultColumns;
        stages.burst = model.outputTiming.burst;
        stages.countedBins = model.countedUnpackBins();
        stages.historyLength = model.historyLength;
        stages.waitingFloats = busWaitingValues(m, sizes.fftSize);
        // Several models run on the pool (loadModels makes one for them), one alone on the caller's thread.
        stages.onWorker = models.size() > 1;
        const ModelCost cost = processorFrameCost(model.frameCost, shape, stages, inputWaiting);
        if (!processorCostWithinLimits(cost, framesPerSecond)) return std::nullopt;
        costs.push_back(cost);
    }
    return costs;
}

double TarvoProcessor::framesPerSecond() const {
    return hopSize > 0 && inputFormat.isSet() ? inputFormat.sampleRate / hopSize : 0.0;
}

void TarvoProcessor::reset() {
    BaseSpectralProcessor::reset();
    spareFrames_.recycleAll(inputFrames);
    resetBusQueues();
    for (NeuralModel<float>& model : models) model.reset();
    // One more than the longest history, so a frame is let go of here only after every model dropped it.
    size_t longestHistory = 0;
    for (const NeuralModel<float>& model : models)
        longestHistory = std::max(longestHistory, static_cast<size_t>(std::max(model.historyLength, 1)));
    heldFrames_.assign(numModels > 1 ? longestHistory + 1 : 0, ComplexSignal32());
    heldNext_ = 0;
    prepareFrameTraffic();
}

int32_t TarvoProcessor::getLatency(int32_t blockSize) {
    int64_t frames = 0;
    for (const NeuralModel<float>& model : models) frames = std::max<int64_t>(frames, model.latencyFrames);
    // Saturates rather than wrapping for a model that claims an absurd delay.
    const int64_t samples = frames * hopSize + BaseSpectralProcessor::getLatency(blockSize);
    return static_cast<int32_t>(std::clamp<int64_t>(samples, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace tarvo
