#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <stdexcept>

#include "audio/TarvoProcessor.h"
#include "core/VectorArithmetic.h"

namespace tarvo {

namespace {

using TaskResult = std::future<void>;

// The estimate of the models' time moves by 1/kModelTimeWeight of the gap to each frame's time.
constexpr int64_t kModelTimeWeight = 8;

// Holds one frame's pool tasks and waits for every one of them when it goes, also when queuing or a task
// failed, so that no worker still touches a model once an error reaches the caller. The list's storage is
// the processor's, kept from frame to frame.
struct FrameTasks {
    std::vector<TaskResult>& results;

    explicit FrameTasks(std::vector<TaskResult>& storage) : results(storage) { results.clear(); }
    FrameTasks(const FrameTasks&) = delete;
    FrameTasks& operator=(const FrameTasks&) = delete;
    ~FrameTasks() {
        for (TaskResult& result : results)
            if (result.valid()) result.wait();
        results.clear();
    }
};

void scaleInPlace(ComplexSignal32& signal, Complex32 factor) {
    for (int32_t c = 0; c < signal.numChannels; ++c) {
        Complex32* values = signal.getChannelPointer(c);
        multiplyComplexConstant(values, factor, values, signal.numSamples);
    }
}

// Models' masks are mostly real, (re, +-0). For such a bin whose square is a normal float the polar form
// needs no atan2, sqrt, cos or sin: its magnitude is |re| exactly (the square root of a correctly rounded
// square is the number itself in radix 2) and its phase is one of four values, since atan2(+-0, x) depends
// only on the signs. The four polar pairs are taken once from the vector primitives themselves, so the
// shortcut gives the very bits of the general path.
constexpr float kRealBinLow = 0x1p-60f;
constexpr float kRealBinHigh = 0x1p60f;

// 0..3 for a real bin (bit 1: re negative, bit 0: im is -0); -1 for any other bin.
int realBinKind(Complex32 bin) {
    const float magnitude = std::fabs(bin.real());
    if (bin.imag() != 0.0f || !(magnitude >= kRealBinLow && magnitude <= kRealBinHigh)) return -1;
    return (bin.real() < 0.0f ? 2 : 0) + (std::signbit(bin.imag()) ? 1 : 0);
}

// cos and sin of phase(bin) for each kind of real bin, as the polar conversion takes them.
struct RealBinUnits {
    std::array<float, 4> cos;
    std::array<float, 4> sin;
};

const RealBinUnits& realBinUnits() {
    static const RealBinUnits units = [] {
        const Complex32 bins[4] = {{1.0f, 0.0f}, {1.0f, -0.0f}, {-1.0f, 0.0f}, {-1.0f, -0.0f}};
        const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        float phases[4];
        Complex32 unit[4];
        phaseComplex(bins, phases, 4);
        polarToComplex(ones, phases, unit, 4);
        RealBinUnits out;
        for (size_t k = 0; k < 4; ++k) {
            out.cos[k] = unit[k].real();
            out.sin[k] = unit[k].imag();
        }
        return out;
    }();
    return units;
}

enum class MaskKind { complex, real, positiveReal };

MaskKind maskKind(const ComplexSignal32& mask) {
    if (!mask.data || mask.numChannels < 1 || mask.numSamples < 1) return MaskKind::complex;
    int kinds = 0;
    for (int32_t c = 0; c < mask.numChannels; ++c) {
        const Complex32* bins = mask.channel(c);
        for (int32_t j = 0; j < mask.numSamples; ++j) {
            const int kind = realBinKind(bins[j]);
            if (kind < 0) return MaskKind::complex;
            kinds |= kind;
        }
    }
    return (kinds & 2) == 0 ? MaskKind::positiveReal : MaskKind::real;
}

// Whether the polar form of a positive real bin is the bin itself: its magnitude is its real part, and the
// units of phases +0 and -0 are (1, +0) and (1, -0).
bool polarKeepsPositiveBins() {
    static const bool keeps = [] {
        const RealBinUnits& units = realBinUnits();
        return units.cos[0] == 1.0f && units.cos[1] == 1.0f && units.sin[0] == 0.0f && !std::signbit(units.sin[0]) &&
               units.sin[1] == 0.0f && std::signbit(units.sin[1]);
    }();
    return keeps;
}

Signal32 realMagnitudes(const ComplexSignal32& mask) {
    Signal32 out(mask.numChannels, mask.numSamples);
    for (int32_t c = 0; c < mask.numChannels; ++c) {
        const Complex32* bins = mask.channel(c);
        float* m = out.getChannelPointer(c);
        for (int32_t j = 0; j < mask.numSamples; ++j) m[j] = std::fabs(bins[j].real());
    }
    return out;
}

// fromPolar(magnitudes, phase(mask)) for a real mask: each product is the one the polar conversion makes.
ComplexSignal32 fromRealPolar(const Signal32& magnitudes, const ComplexSignal32& mask) {
    const RealBinUnits& units = realBinUnits();
    ComplexSignal32 out(magnitudes.numChannels, magnitudes.numSamples);
    for (int32_t c = 0; c < magnitudes.numChannels; ++c) {
        const Complex32* bins = mask.channel(c);
        const float* m = magnitudes.channel(c);
        // A complex float is laid out as its real and imaginary parts.
        float* target = reinterpret_cast<float*>(out.getChannelPointer(c));
        for (int32_t j = 0; j < magnitudes.numSamples; ++j) {
            const auto kind = static_cast<size_t>(realBinKind(bins[j]));
            target[2 * j] = m[j] * units.cos[kind];
            target[2 * j + 1] = m[j] * units.sin[kind];
        }
    }
    return out;
}

// A value that is not a number counts as not equal to 0, so as on.
bool isOn(float flag) { return !(flag == 0.0f); }

}  // namespace

void TarvoProcessor::enterCall() {
    callsBackToBack_ = callsComeBackToBack(std::chrono::steady_clock::now() - lastCallLeft_, modelTime_);
}

void TarvoProcessor::leaveCall() { lastCallLeft_ = std::chrono::steady_clock::now(); }

Signal32 TarvoProcessor::process(const Signal32& input) {
    enterCall();
    try {
        Signal32 output = BaseSpectralProcessor::process(input);
        leaveCall();
        return output;
    } catch (...) {
        leaveCall();
        throw;
    }
}

void TarvoProcessor::processInto(const HostInput& input, int32_t numSamples, SignalQueue& output) {
    enterCall();
    try {
        BaseSpectralProcessor::processInto(input, numSamples, output);
    } catch (...) {
        leaveCall();
        throw;
    }
    leaveCall();
}

std::vector<ComplexSignal32> TarvoProcessor::processFrame(const ComplexSignal32& spectrum) {
    std::vector<ComplexSignal32> mixed;
    processFrameInto(spectrum, mixed);
    return mixed;
}

void TarvoProcessor::processFrameInto(const ComplexSignal32& spectrum, std::vector<ComplexSignal32>& mixed) {
    mixed.clear();
    // After a failed load the models, names and queues need not agree.
    if (!modelsReady) throw std::logic_error("TarvoProcessor: no models loaded");
    requireQueueRoom(inputFrames.size(), 1, inputFrameLimit_, "TarvoProcessor: model outputs fall too far behind the input");
    spareFrames_.append(inputFrames) = spectrum;
    const ComplexSignal32 adapted = adaptChannels(spectrum, modelInputFormat.numChannels());
    const bool fill = isOn(highBandFill.load());
    for (NeuralModel<float>& model : models) model.highBandFill = fill;
    if (threadPool)
        runModelsOnPool(adapted);
    else
        runModels(adapted);

    while (!inputFrames.empty() && everyBusHasFrame()) mixed.push_back(mixPass());
}

void TarvoProcessor::runModels(const ComplexSignal32& adapted) {
    modelOutputs_.resize(static_cast<size_t>(numModels));
    int32_t busIndex = 0;
    for (int32_t m = 0; m < numModels; ++m) {
        std::vector<ComplexSignal32>& frames = modelOutputs_[static_cast<size_t>(m)];
        modelTaskInto(m, adapted, frames);
        queueModelOutputs(busIndex, models[static_cast<size_t>(m)].outputCount, frames);
        frames.clear();
    }
}

void TarvoProcessor::runModelsOnPool(const ComplexSignal32& adapted) {
    // Each task fills its own model's list; none is resized while the workers run.
    modelOutputs_.resize(static_cast<size_t>(numModels));
    const auto start = std::chrono::steady_clock::now();
    // Each worker's next task follows at once when this call cuts another frame, or when calls come back to
    // back; then the worker watches for it rather than sleep.
    const bool nextFollows = moreFramesThisCall() || callsBackToBack_;
    FrameTasks tasks(poolResults_);
    for (int32_t m = 0; m < numModels; ++m)
        // By reference: the tasks are waited for before the frame goes, and no worker is left holding it.
        // Model m always runs on worker m, whose core then keeps that model's weights and state cached.
        tasks.results.push_back(threadPool->enqueueOn(
            m, [this, m, &adapted] { modelTaskInto(m, adapted, modelOutputs_[static_cast<size_t>(m)]); }, nextFollows));

    // Every task is done before any result is queued, so this thread takes and frees blocks only while no
    // worker does: how many blocks a frame needs then no longer depends on how the threads interleave.
    std::exception_ptr firstError;
    int32_t completed = numModels;  // results before the first error, queued in model order
    const auto spinUntil = start + resultWatch(threadPool->spinsWhenIdle(), modelTime_, callsBackToBack_);
    for (int32_t m = 0; m < numModels; ++m) {
        try {
            waitSpinningFirst(tasks.results[static_cast<size_t>(m)], spinUntil);
            tasks.results[static_cast<size_t>(m)].get();
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
                completed = m;
            }
        }
    }
    noteModelTime(std::chrono::steady_clock::now() - start);
    int32_t busIndex = 0;
    for (int32_t m = 0; m < completed; ++m)
        queueModelOutputs(busIndex, models[static_cast<size_t>(m)].outputCount, modelOutputs_[static_cast<size_t>(m)]);
    for (auto& frames : modelOutputs_) frames.clear();
    if (firstError) std::rethrow_exception(firstError);
    holdAfterWorkers(adapted);
}

bool callsComeBackToBack(std::chrono::nanoseconds hostGap, std::chrono::nanoseconds modelTime) {
    return hostGap <= kShortWait || hostGap * 8 <= modelTime;
}

std::chrono::microseconds resultWatch(bool spinningAllowed, std::chrono::nanoseconds modelTime, bool callsBackToBack) {
    // For slower models a wake-up costs a small share of the wait, unless calls come back to back.
    const bool worthIt = modelTime <= kShortWait || callsBackToBack;
    // Results expected after the watch ends would wake the thread all the same.
    const bool inTime = modelTime <= kResultSpin;
    return spinningAllowed && worthIt && inTime ? kResultSpin : std::chrono::microseconds{0};
}

void TarvoProcessor::noteModelTime(std::chrono::nanoseconds frameTime) {
    modelTime_ += (frameTime - modelTime_) / kModelTimeWeight;
}

// The engine lets go of a frame's hop before it hands the frame over, so what is queued now, with what the
// call has not queued yet, is what the rest of this call cuts its frames from.
bool TarvoProcessor::moreFramesThisCall() const {
    return frameSize > 0 && inputQueue.numQueuedSamples() + callSamplesLeft() >= frameSize;
}

// The models keep each frame in their histories for as many frames as they look back, and a worker lets go
// of it in a later task. Holding it here one round longer makes this thread the last owner, so its blocks
// come back to this thread's cache rather than to whichever worker happened to finish last, and a warmed-up
// stream stops asking the system for blocks.
void TarvoProcessor::holdAfterWorkers(const ComplexSignal32& frame) {
    if (heldFrames_.empty()) return;
    heldFrames_[heldNext_] = frame;
    heldNext_ = (heldNext_ + 1) % heldFrames_.size();
}

std::vector<ComplexSignal32> TarvoProcessor::modelTask(int32_t index, const ComplexSignal32& spectrum) {
    std::vector<ComplexSignal32> frames;
    modelTaskInto(index, spectrum, frames);
    return frames;
}

void TarvoProcessor::modelTaskInto(int32_t index, const ComplexSignal32& spectrum, std::vector<ComplexSignal32>& frames) {
    models.at(static_cast<size_t>(index)).processFrameInto(spectrum, frames);
}

ComplexSignal32 TarvoProcessor::adaptChannels(const ComplexSignal32& frame, int32_t numChannels) {
    const int32_t c = frame.numChannels;
    if (c == numChannels) return frame;
    ComplexSignal32 mono = frame;
    if (c >= 2) mono = ComplexSignal32::sumChannels(frame) * Complex32(1.0f / static_cast<float>(c), 0.0f);
    if (numChannels < 2) return mono;
    ComplexSignal32 spread(numChannels, mono.numSamples);
    for (int32_t channel = 0; channel < numChannels; ++channel)
        copyComplex(mono.channel(0), spread.getChannelPointer(channel), mono.numSamples);
    return spread;
}

void TarvoProcessor::queueModelOutputs(int32_t& busIndex, int32_t outputCount,
                                       const std::vector<ComplexSignal32>& frames) {
    const int32_t channels = modelOutputFormat.numChannels();
    if (!frames.empty() &&
        (busIndex < 0 || outputCount < 0 || int64_t{busIndex} + outputCount > static_cast<int64_t>(busQueues.size())))
        throw std::invalid_argument("TarvoProcessor: model outputs beyond the bus queues");
    for (const ComplexSignal32& frame : frames)
        if (!frame.data || frame.numChannels < int64_t{outputCount} * channels)
            throw std::invalid_argument("TarvoProcessor: model output frame has fewer channels than its busses");
    if (!frames.empty())
        for (int32_t i = 0; i < outputCount; ++i) {
            const auto bus = static_cast<size_t>(busIndex + i);
            requireQueueRoom(busQueues[bus].size(), frames.size(), busFrameLimits_.at(bus),
                             "TarvoProcessor: model outputs run too far ahead of the input");
        }

    for (const ComplexSignal32& frame : frames)
        for (int32_t i = 0; i < outputCount; ++i) {
            ComplexSignal32 bus(channels, frame.numSamples);
            for (int32_t j = 0; j < channels; ++j)
                copyComplex(frame.channel(i * channels + j), bus.getChannelPointer(j), frame.numSamples);
            spareFrames_.append(busQueues[static_cast<size_t>(busIndex + i)]) = std::move(bus);
        }
    busIndex += outputCount;
}

ComplexSignal32 TarvoProcessor::shapeMask(float shaping, const ComplexSignal32& mask) const {
    const float t = shaping * 0.0075f;
    const float g = static_cast<float>(std::pow(2.718281828459045, static_cast<double>(t)));
    const float e = g - 1.0f;
    const MaskKind kind = maskKind(mask);
    // Unshaped, a mask of positive real bins (what a sigmoid gives) would come back bit for bit.
    if (e == 0.0f && kind == MaskKind::positiveReal && polarKeepsPositiveBins()) return mask;
    const bool real = kind != MaskKind::complex;
    const Signal32 phases = real ? Signal32() : mask.phase();
    Signal32 magnitudes = real ? realMagnitudes(mask) : mask.magnitude();
    // pow(x, 0) is 1 for every x, so at e = 0 the loop would leave every magnitude as it is.
    if (e != 0.0f) {
        // Never past the mask's own channels and bins, whatever the formats say.
        const int32_t channels = std::min(outputFormat.numChannels(), magnitudes.numChannels);
        const int32_t bins = std::min(fftSize / 2 + 1, magnitudes.numSamples);
        for (int32_t c = 0; c < channels; ++c) {
            float* m = magnitudes.getChannelPointer(c);
            for (int32_t j = 0; j < bins; ++j) {
                if (g < 1.0f)
                    m[j] = std::pow(m[j] + 1e-12f, e) * m[j];
                else
                    m[j] = std::pow(0.5f - std::cos(m[j] * 3.1415927f) * 0.5f + 1e-12f, e) * m[j];
            }
        }
    }
    return real ? fromRealPolar(magnitudes, mask) : ComplexSignal32::fromPolar(magnitudes, phases);
}

// A model that gives fewer or more frames than it takes would grow a queue by a little every frame for as
// long as the host streams.
void TarvoProcessor::requireQueueRoom(size_t held, size_t adding, size_t limit, const char* message) {
    if (adding > limit || held > limit - adding) throw std::runtime_error(message);
}

bool TarvoProcessor::everyBusHasFrame() const {
    for (const auto& queue : busQueues)
        if (queue.empty()) return false;
    return true;
}

// One output spectrum from the oldest input spectrum and the oldest spectrum of every bus.
ComplexSignal32 TarvoProcessor::mixPass() {
    const bool masks = models.front().outputMode == 0;
    const size_t n = busQueues.size();  // below kMaxBusses: loading caps the busses
    const int32_t outChannels = outputFormat.numChannels();
    ComplexSignal32 sum, mix;
    for (size_t k = 0; k < n; ++k) {
        ComplexSignal32 bus = adaptChannels(busQueues[k].front(), outChannels);
        if (masks) bus = shapeMask(shapings[k].load(), bus);
        ComplexSignal32 weighted = bus * Complex32(gains[k].load(), 0.0f);
        if (k == 0) {
            sum = bus;
            mix = std::move(weighted);
        } else {
            sum += bus;
            mix += weighted;
        }
        spareFrames_.recycleFront(busQueues[k]);
    }

    // Matching the busses' channels keeps formats of different counts from reading past the input's.
    const ComplexSignal32 input = adaptChannels(inputFrames.front(), outChannels);
    ComplexSignal32 residual;
    if (masks) {
        ComplexSignal32 ones(sum.numChannels, sum.numSamples);
        ones.fill(Complex32(1.0f, 0.0f));
        residual = shapeMask(shapings[n].load(), ones - sum);
    } else {
        residual = input - sum;
    }
    scaleInPlace(residual, Complex32(gains[n].load(), 0.0f));
    mix += residual;
    if (masks) mix *= input;
    spareFrames_.recycleFront(inputFrames);
    return mix;
}

}  // namespace tarvo
