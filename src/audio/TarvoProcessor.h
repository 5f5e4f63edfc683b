#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioFormat.h"
#include "audio/BaseSpectralProcessor.h"
#include "audio/ProcessorCost.h"
#include "audio/ProcessorParameters.h"
#include "core/BlockBudget.h"
#include "core/Signal.h"
#include "core/SpareNodes.h"
#include "core/ThreadPool.h"
#include "nn/ModelLimits.h"
#include "nn/NeuralModel.h"

namespace tarvo {

// Gain and shaping cells per processor; also the most busses a processor takes.
inline constexpr int32_t kMaxBusses = 16;

// A wait about as long as a wake-up takes: spinning through it costs no more than sleeping would.
inline constexpr std::chrono::microseconds kShortWait{250};
// The longest the calling thread watches for a frame's results on the pool, a little more than a frame of a
// separator-sized model takes.
inline constexpr std::chrono::microseconds kResultSpin{2000};

// Whether add calls come back to back: the host called again within a short wait, or within an eighth of
// the models' time of a frame, of the last call's return. Such a host waits for no audio, and every wake-up
// slows its whole stream down; one fed by its audio clock, milliseconds apart, leaves longer gaps.
bool callsComeBackToBack(std::chrono::nanoseconds hostGap, std::chrono::nanoseconds modelTime);

// How long the calling thread watches for the models' results before it sleeps (0: it sleeps at once),
// from whether the pool may spin, how long the models have lately taken a frame and whether add calls come
// back to back.
std::chrono::microseconds resultWatch(bool spinningAllowed, std::chrono::nanoseconds modelTime, bool callsBackToBack);

// The short-time Fourier processor that runs one or more models on every spectral frame and mixes their
// outputs into busses: every model's outputs in model order, then one residual bus computed from the input
// and the others. Gains and shapings may be set from another thread while audio is processed; every other
// call must come from one thread at a time.
class TarvoProcessor : public BaseSpectralProcessor {
public:
    TarvoProcessor();
    ~TarvoProcessor() override;
    TarvoProcessor(const TarvoProcessor&) = delete;
    TarvoProcessor& operator=(const TarvoProcessor&) = delete;

    // ---- set-up ----

    // Reads the model files in order and checks that they agree; false when a file does not open or read,
    // the models disagree, or their busses or sizes are outside what the processor runs.
    bool loadModels(const std::vector<std::string>& paths);
    // False before a model is loaded or after a failed load, for unusable formats, or when the models'
    // sizes scaled to the input rate fall outside what the spectral engine runs or cost past the bounds.
    bool prepare(const AudioFormat& input, const AudioFormat& output) override;
    // Sets the spectral sizes from the first model, scaled by a power of two towards the input rate, and
    // resets. False, changing nothing, when the scaled sizes are not ones the engine runs, or when a model
    // with the stages it brings would cost past the bounds of ModelLimits.h at them (see stageCosts).
    bool configureStft();
    void reset() override;
    int32_t getLatency(int32_t blockSize) override;

    // ---- frames ----

    // The engine's process and processInto, timing the host's gap between calls, which tells how they come.
    Signal32 process(const Signal32& input) override;
    void processInto(const HostInput& input, int32_t numSamples, SignalQueue& output) override;
    std::vector<ComplexSignal32> processFrame(const ComplexSignal32& spectrum) override;
    // Mean of the channels for fewer channels, copies of that mean (or of the one channel) for more; the
    // frame itself, shared, when the counts agree.
    static ComplexSignal32 adaptChannels(const ComplexSignal32& frame, int32_t numChannels);
    // Splits each of one model's output frames into outputCount bus spectra and queues them on the busses
    // from busIndex on; busIndex then moves past that model's busses. Raises std::runtime_error, queuing
    // nothing, when a bus would hold more frames than the models' delay and some slack allow.
    void queueModelOutputs(int32_t& busIndex, int32_t outputCount, const std::vector<ComplexSignal32>& frames);
    // Reshapes the mask's magnitudes (shaping -100 softens, 100 hardens, 0 leaves them), keeps its phases.
    ComplexSignal32 shapeMask(float shaping, const ComplexSignal32& mask) const;
    // The work of one pool task: model index's inference on the shared, read-only spectrum.
    std::vector<ComplexSignal32> modelTask(int32_t index, const ComplexSignal32& spectrum);
    // The same into `frames`, whose storage is kept from frame to frame.
    void modelTaskInto(int32_t index, const ComplexSignal32& spectrum, std::vector<ComplexSignal32>& frames);

    // ---- parameters and queries ----

    float getGain(int32_t bus) const;
    // Both setters ignore a value that is not a number.
    void setGain(int32_t bus, float value);
    float getShaping(int32_t bus) const;
    void setShaping(int32_t bus, float value);
    bool isHighBandFillEnabled() const;
    const std::vector<NeuralModel<float>>& getModels() const { return models; }
    int32_t getNumOfOutputBusses(bool includeResidual) const;
    std::string getOutputBusName(int32_t index) const;
    // What each model costs with the stages it brings, per processor frame, at the sizes prepared: its own
    // count, the transforms, windows and queues every model shares, and its unpacking, its busses' queues,
    // shaping and mixing; the memory besides holds the stages' buffers and the waiting queues. Empty before
    // a successful prepare.
    const std::vector<ModelCost>& stageCosts() const { return stageCosts_; }
    // Processor frames per second at the prepared rate and hop; 0 before the sizes are set.
    double framesPerSecond() const;

    std::array<std::atomic<float>, kMaxBusses> shapings;
    std::array<std::atomic<float>, kMaxBusses> gains;
    std::atomic<float> highBandFill;
    std::unique_ptr<ThreadPool> threadPool;
    int32_t numModels = 0;
    std::vector<NeuralModel<float>> models;
    AudioFormat modelInputFormat;
    AudioFormat modelOutputFormat;
    std::list<std::string> busNames;
    std::list<ComplexSignal32> inputFrames;
    std::vector<std::list<ComplexSignal32>> busQueues;

protected:
    void processFrameInto(const ComplexSignal32& spectrum, std::vector<ComplexSignal32>& mixed) override;

private:
    struct SpectralSizes {
        int32_t fftSize;
        int32_t frameSize;
        int32_t hopSize;
    };

    bool loadModel(int32_t index, const std::string& path, std::optional<SpectralSizes>& reference);
    // With the sizes and formats set: every list a frame fills gets its room, and the blocks a frame takes
    // wait in the shared lists, so that the first frames allocate no more than later ones.
    void prepareFrameTraffic();
    void countFrameBlocks(BlockBudget& budget) const;
    // Around each call of the engine: whether it came back to back with the last, and when it left.
    void enterCall();
    void leaveCall();
    bool gatherFormats(const NeuralModel<float>& model);
    void reserveSmallBlocks() const;
    void resetBusQueues();
    void setQueueFrameLimits();
    // Floats the spectra waiting in full queues take at that FFT size.
    int64_t waitingValues(int32_t fft) const;
    // Floats of the input queue, and of model index's bus queues, when full at that FFT size.
    int64_t inputWaitingValues(int32_t fft) const;
    int64_t busWaitingValues(size_t index, int32_t fft) const;
    // Each model with its stages at these sizes; nothing when one of them passes a bound.
    std::optional<std::vector<ModelCost>> costsAt(const SpectralSizes& sizes) const;
    std::optional<SpectralSizes> scaledSizes(const AudioFormat& input) const;
    void runModels(const ComplexSignal32& adapted);
    void runModelsOnPool(const ComplexSignal32& adapted);
    void holdAfterWorkers(const ComplexSignal32& frame);
    // Whether the add call that cut this frame cuts another after it.
    bool moreFramesThisCall() const;
    void noteModelTime(std::chrono::nanoseconds frameTime);
    bool everyBusHasFrame() const;
    static void requireQueueRoom(size_t held, size_t adding, size_t limit, const char* message);
    ComplexSignal32 mixPass();

    SpareNodes<ComplexSignal32> spareFrames_;  // nodes of inputFrames and busQueues, reused frame after frame
    std::vector<std::vector<ComplexSignal32>> modelOutputs_;  // one frame's results, model by model
    std::vector<std::future<void>> poolResults_;  // one frame's pool tasks, model by model
    std::vector<ComplexSignal32> heldFrames_;  // the frames the workers' models may still hold, oldest next
    size_t heldNext_ = 0;
    // Frames inputFrames and each bus queue may hold: what the models' delays make them hold, and slack.
    size_t inputFrameLimit_ = static_cast<size_t>(kQueueSlackFrames);
    std::vector<size_t> busFrameLimits_;
    // Moving estimate of how long a frame's models take on the pool, from enqueuing to the last result.
    std::chrono::nanoseconds modelTime_{0};
    std::chrono::steady_clock::time_point lastCallLeft_{};  // when the last call to process returned or raised
    bool callsBackToBack_ = false;  // the current call came back to back with the last
    bool modelsReady = false;  // the last loadModels succeeded, so models, names and queues agree
    std::vector<ModelCost> stageCosts_;  // as the last successful configureStft counted them
};

// A string equal to path; the C interface builds its path strings with it.
std::string copyPathString(const std::string& path);

}  // namespace tarvo
