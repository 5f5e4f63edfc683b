#include "audio/BaseSpectralProcessor.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/VectorArithmetic.h"

namespace tarvo {

namespace {

// Chunks of the input and output queues hold at least this many samples per channel, so that a small hop
// does not make a chunk, and a list node, per hop.
constexpr int32_t kMinChunkSamples = 1024;

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("BaseSpectralProcessor: " + what); }

bool isPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// The scratch block itself when it has the shape and is not shared, else a new one in its place.
Signal32& reuse(Signal32& scratch, int32_t numChannels, int32_t numSamples) {
    if (!scratch.data || scratch.data.use_count() > 1 || scratch.numChannels != numChannels ||
        scratch.numSamples != numSamples)
        scratch = Signal32(numChannels, numSamples);
    return scratch;
}

}  // namespace

const int32_t BaseSpectralProcessor::kMaxFftSize = FourierTransform::kMaxSize;

BaseSpectralProcessor::BaseSpectralProcessor() = default;

// Members go in reverse order: queue, pending frames, transform, windows, then the base's formats.
BaseSpectralProcessor::~BaseSpectralProcessor() = default;

bool BaseSpectralProcessor::spectralSizesValid(int32_t newFftSize, int32_t newFrameSize, int32_t newHopSize) {
    return newHopSize >= 1 && int64_t{newFrameSize} >= 2 * int64_t{newHopSize} && isPowerOfTwo(newFftSize) &&
           newFftSize >= newFrameSize && newFftSize <= kMaxFftSize;
}

void BaseSpectralProcessor::setSpectralParameters(int32_t newFftSize, int32_t newFrameSize, int32_t newHopSize) {
    if (!spectralSizesValid(newFftSize, newFrameSize, newHopSize))
        refuse("sizes outside the engine's limits (FFT " + std::to_string(newFftSize) + ", frame " +
               std::to_string(newFrameSize) + ", hop " + std::to_string(newHopSize) + ")");
    fftSize = newFftSize;
    frameSize = newFrameSize;
    hopSize = newHopSize;
    // Planned here, not at the first frame, which may run on a thread that must not allocate.
    fft.setup(fftSize);
    updateWindows();
    reset();
}

int32_t BaseSpectralProcessor::chunkSamples() const { return std::max(hopSize, kMinChunkSamples); }

int32_t BaseSpectralProcessor::preparedOutputChunks() const {
    return static_cast<int32_t>(kPreparedOutputSamples / chunkSamples()) + 3;
}

// The scratch blocks get their shapes, and the lists the nodes of a frame's traffic: the input queue holds at
// most a frame of chunks, and output frames wait in pendingFrames until their hops are done.
void BaseSpectralProcessor::prepareFrames(int32_t spectraPerFrame) {
    if (frameSize <= 0 || !inputFormat.isSet() || !outputFormat.isSet()) return;
    const int32_t inputChannels = inputFormat.numChannels();
    const int32_t outputChannels = outputFormat.numChannels();
    reuse(frameScratch_, inputChannels, frameSize);
    reuse(paddedScratch_, inputChannels, fftSize);
    reuse(inverseScratch_, outputChannels, fftSize);
    reuse(hopScratch_, outputChannels, hopSize);
    const int32_t chunk = chunkSamples();
    inputQueue.reserve(static_cast<size_t>(frameSize / chunk + 3));
    const auto perFrame = static_cast<size_t>(std::max(spectraPerFrame, 1));
    spareFrames_.reserve(static_cast<size_t>(overlapCount) + perFrame, Signal32());
    frameSpectra_.reserve(perFrame);
    frameOutputs_.reserve(perFrame);
}

int32_t BaseSpectralProcessor::outputHopOffset() const {
    if (centreOffset == 0) return frameSize - hopSize;
    return (frameSize - 2 * hopSize) / 2 + hopSize;
}

int32_t BaseSpectralProcessor::getLatency(int32_t blockSize) {
    if (hopSize <= 0) return 0;
    // Input still wanted after a hop's last sample before the frame that completes the hop is cut, in
    // whole hops; a block that is no whole number of hops may end up to a hop earlier.
    const int32_t wait = frameSize - outputHopOffset();
    int32_t latency = (wait + hopSize - 1) / hopSize * hopSize;
    if (blockSize % hopSize != 0) latency += hopSize;
    return latency;
}

void BaseSpectralProcessor::updateWindows() {
    if (!outputFormat.isSet()) return;
    const int32_t inputChannels = inputFormat.numChannels();
    const int32_t outputChannels = outputFormat.numChannels();
    if (int64_t{frameSize} < 3 * int64_t{hopSize}) {
        analysisWindow = makeSqrtHannWindow(inputChannels, frameSize);
        // The unscaled transform pair multiplies by N.
        synthesisWindow = makeSqrtHannWindow(outputChannels, frameSize) * (1.0f / static_cast<float>(fftSize));
        centreOffset = 0;
    } else {
        const Signal32 analysis = makeHannWindow(1, frameSize);
        Signal32 synthesis(1, frameSize, 0.0f);
        synthesis.writeAt((frameSize - 2 * hopSize) / 2, makeHannWindow(1, 2 * hopSize));
        // Dividing by F times the analysis window leaves the short Hann window around the centre; the Hann
        // window never reaches 0, so every quotient is defined.
        synthesis /= analysis * static_cast<float>(frameSize);
        analysisWindow = analysis.replicateFirstChannel(inputChannels);
        synthesisWindow = synthesis.replicateFirstChannel(outputChannels);
        centreOffset = 1;
    }
    overlapCount = 2;
}

void BaseSpectralProcessor::reset() {
    spareFrames_.recycleAll(pendingFrames);
    hops_.clear();
    inputQueue.clear();
    callSamplesLeft_ = 0;
    if (!inputFormat.isSet()) return;
    // Zeros up to the output hop of the first frame, so that output sample t belongs to input sample t.
    inputQueue.appendZeros(inputFormat.numChannels(), outputHopOffset(), chunkSamples());
}

// Only as much input is queued as the next frame needs, so the queue holds at most a frame whatever the
// block size. Should a frame fail, the rest of the call is queued all the same, for the calls after it.
template <typename Append, typename TakeHop>
void BaseSpectralProcessor::cutFrames(int64_t numSamples, Append append, TakeHop takeHop) {
    int64_t taken = 0;
    try {
        for (;;) {
            const int64_t room = std::max<int64_t>(frameSize - inputQueue.numQueuedSamples(), 0);
            const auto count = static_cast<int32_t>(std::min(room, numSamples - taken));
            append(taken, count);
            taken += count;
            callSamplesLeft_ = numSamples - taken;
            if (inputQueue.numQueuedSamples() < frameSize) break;
            cutFrame(frameOutputs_);
            for (Signal32& output : frameOutputs_) spareFrames_.append(pendingFrames) = std::move(output);
            frameOutputs_.clear();
            // Hops leave as soon as they are complete, so one long block never holds more than two frames.
            while (pendingFrames.size() >= static_cast<size_t>(overlapCount)) takeHop();
        }
    } catch (...) {
        callSamplesLeft_ = 0;
        for (int64_t rest = numSamples - taken; rest > 0;) {
            const auto count = static_cast<int32_t>(std::min<int64_t>(rest, INT32_MAX));
            append(numSamples - rest, count);
            rest -= count;
        }
        throw;
    }
    callSamplesLeft_ = 0;
}

// Hops finished by a call that threw are still in hops_ and leave first.
Signal32 BaseSpectralProcessor::process(const Signal32& input) {
    if (frameSize <= 0) return input;
    requireInputShape(input);
    std::vector<const float*> channels;
    if (!input.isEmpty())
        for (int32_t c = 0; c < input.numChannels; ++c) channels.push_back(input.channel(c));
    const HostInput source{.channels = channels.data(), .numChannels = input.numChannels};
    const int32_t chunk = chunkSamples();
    cutFrames(
        input.isEmpty() ? 0 : input.numSamples,
        [&](int64_t from, int32_t count) { inputQueue.append(source, from, count, chunk); },
        [&] {
            Signal32 hop(outputFormat.numChannels(), hopSize);
            overlapAddFront(hop);
            hops_.push_back(std::move(hop));
        });
    return takeFinishedHops();
}

void BaseSpectralProcessor::processInto(const HostInput& input, int32_t numSamples, SignalQueue& output) {
    if (frameSize <= 0) throw std::logic_error("BaseSpectralProcessor: sizes not set");
    requireInputShape(Signal32());
    if (numSamples > 0 && input.numChannels != inputFormat.numChannels())
        refuse("host audio has " + std::to_string(input.numChannels) + " channels, expected " +
               std::to_string(inputFormat.numChannels()));
    const int32_t chunk = chunkSamples();
    if (!hops_.empty()) output.append(takeFinishedHops(), chunk);
    cutFrames(
        std::max(numSamples, 0),
        [&](int64_t from, int32_t count) { inputQueue.append(input, from, count, chunk); },
        [&] {
            Signal32& hop = reuse(hopScratch_, outputFormat.numChannels(), hopSize);
            overlapAddFront(hop);
            output.append(hop, chunk);
        });
}

void BaseSpectralProcessor::cutFrame(std::vector<Signal32>& frames) {
    const Signal32 noFrame;
    const Signal32* frame = &noFrame;
    if (inputQueue.numChannels() > 0) {
        // At least a frame is queued, so peek writes every sample.
        inputQueue.peek(reuse(frameScratch_, inputQueue.numChannels(), frameSize));
        frame = &frameScratch_;
    }
    inputQueue.discard(hopSize);
    transformFrameInto(*frame, frames);
}

Signal32 BaseSpectralProcessor::takeFinishedHops() {
    // Before the sizes are set there are no hops, and no hop size to divide by.
    if (hops_.empty()) return joinHops(0);
    // A block holds at most INT32_MAX samples; hops beyond that wait for the next call.
    const size_t count = std::min(hops_.size(), static_cast<size_t>(INT32_MAX / hopSize));
    Signal32 result = joinHops(count);
    hops_.erase(hops_.begin(), hops_.begin() + static_cast<std::ptrdiff_t>(count));
    return result;
}

Signal32 BaseSpectralProcessor::joinHops(size_t count) const {
    const int32_t outputChannels = outputFormat.numChannels();
    if (count == 1) return hops_.front();
    Signal32 result(outputChannels, static_cast<int32_t>(count) * hopSize);
    for (size_t j = 0; j < count; ++j)
        for (int32_t c = 0; c < outputChannels; ++c)
            copyFloats(hops_[j].channel(c), result.getChannelPointer(c) + static_cast<int64_t>(j) * hopSize, hopSize);
    return result;
}

std::vector<Signal32> BaseSpectralProcessor::transformFrame(const Signal32& frame) {
    std::vector<Signal32> frames;
    transformFrameInto(frame, frames);
    return frames;
}

void BaseSpectralProcessor::processFrameInto(const ComplexSignal32& spectrum, std::vector<ComplexSignal32>& spectra) {
    spectra = processFrame(spectrum);
}

void BaseSpectralProcessor::transformFrameInto(const Signal32& frame, std::vector<Signal32>& frames) {
    frames.clear();
    const ComplexSignal32 spectrum = fft.forward(windowAndPad(frame));
    processFrameInto(spectrum, frameSpectra_);
    for (const ComplexSignal32& output : frameSpectra_) {
        requireSpectrumShape(output);
        fft.inverseInto(output, inverseScratch_);
        frames.push_back(cropAndWindow(inverseScratch_));
    }
    frameSpectra_.clear();
}

void BaseSpectralProcessor::requireInputShape(const Signal32& input) const {
    const int32_t inputChannels = inputFormat.numChannels();
    const int32_t outputChannels = outputFormat.numChannels();
    // Windows are built for the formats stored when the sizes were last set.
    if (inputChannels < 1 || outputChannels < 1 || analysisWindow.numChannels != inputChannels ||
        synthesisWindow.numChannels != outputChannels || analysisWindow.numSamples != frameSize ||
        synthesisWindow.numSamples != frameSize)
        refuse("windows not built for the stored formats; prepare, then set the sizes");
    if (!input.isEmpty() && input.numChannels != inputChannels)
        refuse("input block has " + std::to_string(input.numChannels) + " channels, expected " +
               std::to_string(inputChannels));
}

void BaseSpectralProcessor::requireSpectrumShape(const ComplexSignal32& spectrum) const {
    if (!spectrum.data || spectrum.numSamples != fftSize / 2 + 1 || spectrum.numChannels != synthesisWindow.numChannels)
        refuse("processFrame returned " + std::to_string(spectrum.numChannels) + " x " +
               std::to_string(spectrum.numSamples) + " bins, expected " +
               std::to_string(synthesisWindow.numChannels) + " x " + std::to_string(fftSize / 2 + 1));
}

// The windowed frame takes the last F of N samples, zeros stand in front.
const Signal32& BaseSpectralProcessor::windowAndPad(const Signal32& frame) {
    if (frame.numChannels > 0 && (!frame.data || frame.numSamples != frameSize || frame.numChannels > analysisWindow.numChannels ||
                                  analysisWindow.numSamples != frameSize))
        refuse("frame of " + std::to_string(frame.numChannels) + " x " + std::to_string(frame.numSamples) +
               " samples does not fit the analysis window");
    const int32_t pad = fftSize - frameSize;
    Signal32& padded = reuse(paddedScratch_, frame.numChannels, fftSize);
    for (int32_t c = 0; c < frame.numChannels; ++c) {
        float* target = padded.getChannelPointer(c);
        zeroFloats(target, pad);
        multiplyFloats(analysisWindow.channel(c), frame.channel(c), target + pad, frameSize);
    }
    return padded;
}

// Keeps the last F samples of the inverse transform, times the synthesis window.
Signal32 BaseSpectralProcessor::cropAndWindow(const Signal32& timeSignal) const {
    if (fftSize == frameSize) return timeSignal * synthesisWindow;
    const int32_t pad = fftSize - frameSize;
    Signal32 cropped(timeSignal.numChannels, frameSize);
    for (int32_t c = 0; c < timeSignal.numChannels; ++c)
        multiplyFloats(synthesisWindow.channel(c), timeSignal.channel(c) + pad, cropped.getChannelPointer(c), frameSize);
    return cropped;
}

// Output hop of the front frame plus the overlapping hop of the frame after it.
void BaseSpectralProcessor::overlapAddFront(Signal32& accumulator) {
    const Signal32& front = pendingFrames.front();
    const int32_t offset = outputHopOffset();
    front.readAt(offset, accumulator);
    for (int32_t h = 1; h < overlapCount; ++h) {
        const Signal32& next = *std::next(pendingFrames.begin(), h);
        const int32_t start = offset - h * hopSize;
        for (int32_t c = 0; c < accumulator.numChannels; ++c) {
            float* sum = accumulator.getChannelPointer(c);
            addFloats(next.channel(c) + start, sum, sum, hopSize);
        }
    }
    spareFrames_.recycleFront(pendingFrames);
}

}  // namespace tarvo
