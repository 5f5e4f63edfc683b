#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "audio/BaseAudioProcessor.h"
#include "core/FourierTransform.h"
#include "core/HostAudio.h"
#include "core/Signal.h"
#include "core/SignalQueue.h"
#include "core/SpareNodes.h"

namespace tarvo {

// Streaming short-time Fourier analysis and resynthesis around processFrame. Input is queued, a frame of
// frameSize samples is cut every hopSize samples, windowed, padded with zeros in front to fftSize and
// transformed; every spectrum processFrame returns is transformed back, cropped to its last frameSize
// samples, windowed again and overlap-added a whole hop at a time.
//
// Frames shorter than three hops use square-root Hann windows on both sides; longer frames a Hann analysis
// window and a synthesis window that leaves a Hann window of two hops around the centre, which is where
// the overlap-add reads. The queue is primed so that output sample t belongs to input sample t.
class BaseSpectralProcessor : public BaseAudioProcessor {
public:
    BaseSpectralProcessor();
    ~BaseSpectralProcessor() override;

    int32_t getLatency(int32_t blockSize) override;
    // Empties the frame pipeline and primes the queue with zeros for the stored input format.
    void reset() override;
    // Passes the input through until the sizes are set. Throws std::invalid_argument for a block whose
    // channel count is not the one the windows were built for, or a returned spectrum of the wrong shape.
    // An error leaves the engine as far as it got: the hop of the frame that failed stays consumed, and hops
    // finished before it are returned by takeFinishedHops or the next call, ahead of its own.
    Signal32 process(const Signal32& input) override;
    // The same for numSamples samples of the host's audio, each finished hop appended to `output` as soon as
    // it is done (after any a failed process left behind), so that nothing is made to the host's block size:
    // the input goes into the queue only as far as the next frame needs. With the sizes set and the engine
    // prepared (prepareFrames), a frame takes only blocks that earlier frames gave back.
    virtual void processInto(const HostInput& input, int32_t numSamples, SignalQueue& output);
    // The hops finished and not yet returned, oldest first, as one block (no samples when there are none):
    // after a call that threw, those finished before the failing frame. Hops that do not fit in one block
    // stay for the next call.
    Signal32 takeFinishedHops();
    // One unscaled spectrum (input channels x fftSize/2 + 1 bins) in; zero or more spectra out, oldest
    // first, each of output channels x fftSize/2 + 1 bins.
    virtual std::vector<ComplexSignal32> processFrame(const ComplexSignal32& spectrum) = 0;
    // Rebuilds both windows for the stored sizes and output format; keeps the old ones while the output
    // format is not set.
    virtual void updateWindows();

    // Stores the sizes, then updateWindows and reset. Throws std::invalid_argument, changing nothing, for
    // sizes that spectralSizesValid refuses.
    void setSpectralParameters(int32_t newFftSize, int32_t newFrameSize, int32_t newHopSize);
    // One analysis frame in, the windowed time-domain output frames out.
    std::vector<Signal32> transformFrame(const Signal32& frame);

    // hop >= 1, frame >= 2 hops, FFT size a power of two from the frame size up to kMaxFftSize.
    static bool spectralSizesValid(int32_t newFftSize, int32_t newFrameSize, int32_t newHopSize);
    static const int32_t kMaxFftSize;
    // Samples of the chunks processInto keeps its input in and appends its output in.
    int32_t chunkSamples() const;
    // Samples per channel an output queue of processInto is prepared for: while no more wait in it, its chunks
    // come from the blocks prepared with the frames.
    static constexpr int64_t kPreparedOutputSamples = 16384;
    // Chunks that many samples may take, with one partly read and one partly filled.
    int32_t preparedOutputChunks() const;

    int32_t fftSize = 0;
    int32_t frameSize = 0;
    int32_t hopSize = 0;
    int32_t centreOffset = 0;  // 1 in the centred regime: overlap-add and priming move by one hop
    int32_t overlapCount = 2;
    Signal32 analysisWindow;   // input channels x frameSize
    Signal32 synthesisWindow;  // output channels x frameSize, carries the transform pair's normalisation
    FourierTransform fft;
    std::list<Signal32> pendingFrames;  // windowed output frames, oldest first
    SignalQueue inputQueue;

protected:
    // processFrame into `spectra`, replacing what it held; a processor that fills the same vector frame after
    // frame overrides it to allocate no list.
    virtual void processFrameInto(const ComplexSignal32& spectrum, std::vector<ComplexSignal32>& spectra);
    // Makes the blocks and list nodes every frame reuses, for frames that yield up to `spectraPerFrame`
    // spectra; called with the sizes and formats set.
    void prepareFrames(int32_t spectraPerFrame);
    // Samples of the current call not queued yet: with the queued ones, what the call still cuts frames from.
    int64_t callSamplesLeft() const { return callSamplesLeft_; }

private:
    // Queues a call's samples a frame at a time and cuts every frame they complete; append(from, count)
    // queues samples of the call, hop(accumulated) takes each finished hop.
    template <typename Append, typename TakeHop>
    void cutFrames(int64_t numSamples, Append append, TakeHop hop);
    void cutFrame(std::vector<Signal32>& frames);
    void transformFrameInto(const Signal32& frame, std::vector<Signal32>& frames);
    // Where, in a frame, the hop starts that the frame completes: the start of its last hop with square-root
    // windows, one hop past the start of the short window in the centred regime.
    int32_t outputHopOffset() const;
    void requireInputShape(const Signal32& input) const;
    void requireSpectrumShape(const ComplexSignal32& spectrum) const;
    const Signal32& windowAndPad(const Signal32& frame);
    Signal32 cropAndWindow(const Signal32& timeSignal) const;
    // The output hop of the front frame plus the overlapping one of the frame after it, into `accumulator`
    // (output channels x hopSize); drops the front frame.
    void overlapAddFront(Signal32& accumulator);
    // The first `count` hops as one block, the single hop itself when there is one.
    Signal32 joinHops(size_t count) const;

    // Blocks that never leave the engine, reused from frame to frame while no one else holds them.
    Signal32 frameScratch_;
    Signal32 paddedScratch_;
    Signal32 inverseScratch_;
    Signal32 hopScratch_;
    int64_t callSamplesLeft_ = 0;
    // Finished output hops not yet returned: those of the current call, after any a failed call left behind.
    // Its storage is kept from call to call.
    std::vector<Signal32> hops_;
    // One frame's spectra and windowed output frames, and the spare nodes of pendingFrames: kept from frame
    // to frame, so a warmed-up stream allocates no list.
    std::vector<ComplexSignal32> frameSpectra_;
    std::vector<Signal32> frameOutputs_;
    SpareNodes<Signal32> spareFrames_;
};

}  // namespace tarvo
