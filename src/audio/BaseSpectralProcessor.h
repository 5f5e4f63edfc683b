#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "audio/BaseAudioProcessor.h"
#include "core/FourierTransform.h"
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

private:
    void transformFrameInto(const Signal32& frame, std::vector<Signal32>& frames);
    // Where, in a frame, the hop starts that the frame completes: the start of its last hop with square-root
    // windows, one hop past the start of the short window in the centred regime.
    int32_t outputHopOffset() const;
    void requireInputShape(const Signal32& input) const;
    void requireSpectrumShape(const ComplexSignal32& spectrum) const;
    const Signal32& windowAndPad(const Signal32& frame);
    Signal32 cropAndWindow(const Signal32& timeSignal) const;
    Signal32 overlapAddFront();
    // The first `count` hops as one block, the single hop itself when there is one.
    Signal32 joinHops(size_t count) const;

    // Blocks that never leave the engine, reused from frame to frame while no one else holds them.
    Signal32 frameScratch_;
    Signal32 paddedScratch_;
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
