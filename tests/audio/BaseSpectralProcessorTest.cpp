/*
 * Tests BaseSpectralProcessor, a streaming short-time Fourier engine. Each full frame is windowed,
 * zero-padded in front to the FFT size and transformed. processFrame returns spectra, and each
 * returned spectrum is inverted, windowed and overlap-added a hop after the one before, with hops
 * given out once two frames complete them. TestEngine counts frames and runs an optional
 * Operation, while Stft recomputes the same chain in double from the definition, so outputs are
 * checked within 1e-5. Coverage spans both window regimes, latency, block-size independence, host
 * buffers, empty blocks, reset, size limits, shape checks and recovery after processFrame throws.
 */
#include "audio/BaseSpectralProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RandomValues.h"
#include "SignalTestSupport.h"
#include "Tolerance.h"

namespace tarvo {
namespace {

using test::allNear;
using test::channelValues;
using test::makeSignal;
using test::randomValues;

using Channels = std::vector<std::vector<float>>;
using Spectrum = std::vector<std::complex<double>>;   // bins 0..N/2 of one channel
using Frame = std::vector<std::vector<double>>;        // [channel][sample]
using Operation = std::function<std::vector<ComplexSignal32>(const ComplexSignal32&)>;

constexpr double kPi = 3.14159265358979323846;

// Hands every spectrum to `operation`, or back unchanged when there is none.
class TestEngine : public BaseSpectralProcessor {
public:
    // framesSeen is raised before the operation runs, so inside an operation framesSeen - 1 is the
    // current frame's index from 0, and a frame that throws is still counted.
    std::vector<ComplexSignal32> processFrame(const ComplexSignal32& spectrum) override {
        ++framesSeen;
        if (operation) return operation(spectrum);
        return {spectrum};
    }

    Operation operation;
    int32_t framesSeen = 0;
};

AudioFormat layoutOf(int32_t channels, double rate = 48000.0) {
    AudioFormat format;
    format.setDefaultLayout(channels);
    format.sampleRate = rate;
    return format;
}

// n, f and h go to setSpectralParameters as FFT size, frame size and hop, the order fftSize,
// frameSize and hopSize are read back in.
struct Sizes {
    int32_t n, f, h;
};

// prepare must come first: the windows and the queue's channels are built when the sizes are set,
// from the formats stored then, as WindowsFollowFormatsOnlyWhenSizesAreSetAgain and the unprepared
// engine show.
void configure(TestEngine& engine, Sizes sizes, int32_t inputChannels = 1, int32_t outputChannels = 1) {
    ASSERT_TRUE(engine.prepare(layoutOf(inputChannels), layoutOf(outputChannels)));
    engine.setSpectralParameters(sizes.n, sizes.f, sizes.h);
}

Channels randomChannels(int32_t channels, int32_t length, uint32_t seed) {
    Channels x;
    for (int32_t c = 0; c < channels; ++c) x.push_back(randomValues(length, seed + c));
    return x;
}

// Takes count samples of each channel from from on; the caller keeps from + count within the
// channel.
Channels slice(const Channels& x, size_t from, size_t count) {
    Channels part;
    for (const auto& channel : x) part.emplace_back(channel.begin() + from, channel.begin() + from + count);
    return part;
}

void append(Channels& stream, const Signal32& block) {
    stream.resize(block.numChannels);
    for (int32_t c = 0; c < block.numChannels; ++c) {
        const auto values = channelValues(block, c);
        stream[c].insert(stream[c].end(), values.begin(), values.end());
    }
}

// Pushes x in blocks whose sizes cycle through `sizes` (0 pushes an empty block) and joins the output.
Channels runBlocks(TestEngine& engine, const Channels& x, const std::vector<size_t>& sizes) {
    Channels out(engine.outputFormat.numChannels());
    size_t at = 0;
    // Runs until all of x is pushed; a size of 0 pushes an empty block and moves on, so sizes
    // needs a nonzero entry for the loop to end.
    for (size_t i = 0; at < x[0].size(); ++i) {
        // The last block is cut to what remains, e.g. 70 samples in blocks of 3 end with a block
        // of 1.
        const size_t count = std::min(sizes[i % sizes.size()], x[0].size() - at);
        const Signal32 result = engine.process(makeSignal(slice(x, at, count)));
        EXPECT_EQ(result.numChannels, engine.outputFormat.numChannels());
        append(out, result);
        at += count;
    }
    return out;
}

// Returns the first length samples of x times factor in double; length may be shorter than x,
// since the output trails the input.
std::vector<double> scaled(const std::vector<float>& x, double factor, size_t length) {
    std::vector<double> y(length);
    for (size_t i = 0; i < length; ++i) y[i] = x[i] * factor;
    return y;
}

// ---- A short-time Fourier transform in double, written from the definition ----

std::vector<double> hann(int32_t length) {
    std::vector<double> w(length);
    // The half-sample shift (i + 0.5) keeps the cosine below 1, so no window value is zero.
    for (int32_t i = 0; i < length; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / length);
    return w;
}

// Reference transform for one case's sizes: frame m covers input samples m·h − lead() up to m·h −
// lead() + f − 1, with zeros before sample 0.
struct Stft {
    Sizes sizes;

    // Frames of at least three hops use the centred regime, where a two-hop window in the middle
    // of the frame does the synthesis.
    bool centred() const { return sizes.f >= 3 * sizes.h; }
    // Start of that short window, e.g. (16 − 2·4) / 2 = 4 for f 16 and h 4; the division rounds
    // down, so f 14 gives 3.
    int32_t shortStart() const { return (sizes.f - 2 * sizes.h) / 2; }
    // Frames start a hop apart, the first this many samples before input sample 0.
    int32_t lead() const { return centred() ? shortStart() + sizes.h : sizes.f - sizes.h; }
    // Frames the engine cuts from inputLength samples after lead() primed ones, e.g. {16, 16, 4}:
    // lead 4 + 4 = 8, so 30 samples give (38 − 16) / 4 + 1 = 6 frames, as
    // FirstFramesAndHopsOfBothRegimes expects.
    int32_t frameCount(int64_t inputLength) const {
        const int64_t primed = lead() + inputLength;
        return primed < sizes.f ? 0 : static_cast<int32_t>((primed - sizes.f) / sizes.h + 1);
    }

    // Square-root Hann in the plain regime, so analysis and synthesis together give Hann; plain
    // Hann in the centred regime.
    std::vector<double> analysis() const {
        std::vector<double> w = hann(sizes.f);
        if (!centred())
            for (double& v : w) v = std::sqrt(v);
        return w;
    }
    // Square-root Hann over N, or a Hann window of two hops in the middle over F times the analysis window.
    std::vector<double> synthesis() const {
        // Hann over two hops sums to one at a hop of h, and so does the full Hann when h is f / 2.
        const std::vector<double> full = hann(sizes.f);
        std::vector<double> w(sizes.f, 0.0);
        if (!centred()) {
            for (int32_t i = 0; i < sizes.f; ++i) w[i] = std::sqrt(full[i]) / sizes.n;
            return w;
        }
        // Dividing by the analysis window leaves analysis × synthesis = Hann(2h) / f over the
        // short window; with the unscaled inverse's factor n this gives the n/f gain, while in the
        // plain regime the 1/n cancels that factor.
        const std::vector<double> part = hann(2 * sizes.h);
        for (int32_t i = 0; i < 2 * sizes.h; ++i)
            w[shortStart() + i] = part[i] / (sizes.f * full[shortStart() + i]);
        return w;
    }

    // Frame m: windowed, zeros in front up to N, DFT bins 0..N/2 per channel.
    std::vector<Spectrum> analyse(const Channels& x, int32_t m) const {
        const std::vector<double> w = analysis();
        std::vector<Spectrum> spectra;
        for (const auto& channel : x) {
            // The frame sits at the end of the n-sample buffer with n − f zeros in front; samples
            // before input 0 are the priming zeros.
            std::vector<double> padded(sizes.n, 0.0);
            for (int32_t i = 0; i < sizes.f; ++i) {
                const int64_t t = int64_t{m} * sizes.h + i - lead();
                padded[sizes.n - sizes.f + i] = t >= 0 ? channel[t] * w[i] : 0.0;
            }
            Spectrum bins(sizes.n / 2 + 1);
            for (int32_t k = 0; k <= sizes.n / 2; ++k)
                for (int32_t t = 0; t < sizes.n; ++t)
                    bins[k] += padded[t] * std::polar(1.0, -2.0 * kPi * k * t / sizes.n);
            spectra.push_back(bins);
        }
        return spectra;
    }

    // Unscaled inverse of the conjugate-symmetric spectrum, last F samples, times the synthesis window.
    Frame synthesise(const std::vector<Spectrum>& spectra) const {
        const std::vector<double> w = synthesis();
        const int32_t n = sizes.n;
        Frame frame;
        for (const Spectrum& bins : spectra) {
            std::vector<double> out(sizes.f);
            for (int32_t i = 0; i < sizes.f; ++i) {
                // Only the last f samples of the inverse are kept, those the frame filled.
                const int32_t t = n - sizes.f + i;
                // Real inverse from half the spectrum: bins 0 and n/2 count once, with bin n/2
                // alternating in sign, and bins 1 to n/2 − 1 count twice, their conjugate mirrors
                // folded in; there is no 1/n, so an untouched frame comes back n times larger
                // before windowing.
                double sum = bins[0].real() + (t % 2 == 0 ? 1.0 : -1.0) * bins[n / 2].real();
                for (int32_t k = 1; k < n / 2; ++k) sum += 2.0 * (bins[k] * std::polar(1.0, 2.0 * kPi * k * t / n)).real();
                out[i] = sum * w[i];
            }
            frame.push_back(out);
        }
        return frame;
    }

    // Sums frames placed a hop apart, over the hops that two frames complete.
    Frame overlapAdd(const std::vector<Frame>& frames, int32_t channels) const {
        // With q frames only h·(q − 1) samples are complete, since later samples still wait for
        // the next frame; a single frame completes none.
        const int64_t length = frames.size() < 2 ? 0 : int64_t{sizes.h} * static_cast<int64_t>(frames.size() - 1);
        Frame out(channels, std::vector<double>(length, 0.0));
        for (size_t q = 0; q < frames.size(); ++q)
            for (int32_t c = 0; c < channels; ++c)
                for (int32_t i = 0; i < sizes.f; ++i) {
                    // Frame q starts lead() samples before q·h, as in analyse; q counts list
                    // entries, so a frame left out of the list moves each later frame a hop
                    // earlier.
                    const int64_t t = static_cast<int64_t>(q) * sizes.h + i - lead();
                    if (t >= 0 && t < length) out[c][t] += frames[q][c][i];
                }
        return out;
    }
};

// What processFrame does, in float for the engine and in double for the reference.
struct SpectralOperation {
    // The float operation the engine runs and the double operation the reference runs must compute
    // the same thing.
    Operation engine;
    std::function<std::vector<Spectrum>(const std::vector<Spectrum>&)> reference;
};

// Multiplies bin k of every channel by re[k] + i·im[k]; both vectors need n/2 + 1 entries, one per
// bin.
SpectralOperation gainsOf(const std::vector<float>& re, const std::vector<float>& im) {
    SpectralOperation op;
    op.engine = [re, im](const ComplexSignal32& in) {
        ComplexSignal32 out(in.numChannels, in.numSamples);
        for (int32_t c = 0; c < in.numChannels; ++c)
            for (int32_t k = 0; k < in.numSamples; ++k)
                out.getChannelPointer(c)[k] = in.channel(c)[k] * std::complex<float>(re[k], im[k]);
        return std::vector<ComplexSignal32>{out};
    };
    op.reference = [re, im](const std::vector<Spectrum>& in) {
        std::vector<Spectrum> out = in;
        for (Spectrum& bins : out)
            for (size_t k = 0; k < bins.size(); ++k) bins[k] *= std::complex<double>(re[k], im[k]);
        return out;
    };
    return op;
}

// Sums all channels bin by bin into one, so the output format must have a single channel.
SpectralOperation mixdown() {
    SpectralOperation op;
    op.engine = [](const ComplexSignal32& in) {
        ComplexSignal32 out(1, in.numSamples);
        for (int32_t k = 0; k < in.numSamples; ++k) {
            std::complex<float> sum = 0.0f;
            for (int32_t c = 0; c < in.numChannels; ++c) sum += in.channel(c)[k];
            out.getChannelPointer(0)[k] = sum;
        }
        return std::vector<ComplexSignal32>{out};
    };
    op.reference = [](const std::vector<Spectrum>& in) {
        Spectrum sum(in[0].size());
        for (const Spectrum& bins : in)
            for (size_t k = 0; k < bins.size(); ++k) sum[k] += bins[k];
        return std::vector<Spectrum>{sum};
    };
    return op;
}

// ---- Reconstruction ----

TEST(BaseSpectralProcessorTest, SquareRootWindowsReconstructTheInput) {
    // Every case has h = f / 2, where square-root Hann windows overlap to one; n from f up to 16·f
    // only adds zeros in front.
    const Sizes cases[] = {{16, 16, 8}, {32, 16, 8}, {64, 16, 8}, {256, 16, 8}, {2, 2, 1}, {8, 2, 1}, {1024, 512, 256}};
    for (const Sizes& s : cases) {
        SCOPED_TRACE(::testing::Message() << "N " << s.n << " F " << s.f << " H " << s.h);
        TestEngine engine;
        configure(engine, s, 2, 2);
        // centreOffset 0 marks the plain regime, since f < 3h in every case.
        ASSERT_EQ(engine.centreOffset, 0);
        const Channels x = randomChannels(2, 5 * s.f + 3, 11);
        // Blocks of h + 3 do not line up with hops, so frames straddle block edges.
        const Channels y = runBlocks(engine, x, {static_cast<size_t>(s.h) + 3});
        // The output length is h·(frames − 1), as Stft::overlapAdd gives.
        const size_t expectedLength = static_cast<size_t>(s.h) * (Stft{s}.frameCount(x[0].size()) - 1);
        ASSERT_EQ(y[0].size(), expectedLength);
        for (int32_t c = 0; c < 2; ++c) EXPECT_TRUE(allNear(scaled(x[c], 1.0, y[c].size()), y[c].data(), 1e-5));
    }
}

// Frames of three hops or more come back N/F times the input, wherever the short window sits.
TEST(BaseSpectralProcessorTest, CentredWindowsReconstructNOverFTimesTheInput) {
    // Each case has f ≥ 3h; {64, 15, 5} has f exactly 3h and an odd f − 2h = 5, so its short
    // window starts at 2.
    const Sizes cases[] = {{16, 16, 4}, {32, 16, 4}, {64, 16, 4}, {16, 12, 4},
                           {32, 14, 4}, {32, 32, 4}, {64, 40, 8}, {64, 15, 5}};
    for (const Sizes& s : cases) {
        SCOPED_TRACE(::testing::Message() << "N " << s.n << " F " << s.f << " H " << s.h);
        TestEngine engine;
        configure(engine, s, 2, 2);
        ASSERT_EQ(engine.centreOffset, 1);
        const Channels x = randomChannels(2, 6 * s.f + 1, 21);
        const Channels y = runBlocks(engine, x, {7});
        ASSERT_EQ(y[0].size(), static_cast<size_t>(s.h) * (Stft{s}.frameCount(x[0].size()) - 1));
        ASSERT_GT(y[0].size(), 0u);
        // For example, n 64 and f 16 give 4 times the input.
        const double factor = static_cast<double>(s.n) / s.f;
        for (int32_t c = 0; c < 2; ++c) EXPECT_TRUE(allNear(scaled(x[c], factor, y[c].size()), y[c].data(), 1e-5));
    }
}

TEST(BaseSpectralProcessorTest, MatchesADoublePrecisionStft) {
    struct Case {
        Sizes sizes;
        int32_t inputChannels, outputChannels;
        bool mix;
    };
    // Plain and centred regimes, with zeros in front (n > f) and with mixdown from 2 or 3 input
    // channels to 1.
    const Case cases[] = {
        {{16, 16, 8}, 2, 2, false}, {{64, 16, 8}, 2, 2, false}, {{32, 16, 4}, 1, 1, false},
        {{32, 14, 4}, 2, 2, false}, {{32, 24, 4}, 1, 1, false}, {{32, 8, 4}, 2, 1, true},
        {{16, 16, 4}, 3, 1, true},
    };
    for (const Case& c : cases) {
        const Sizes& s = c.sizes;
        SCOPED_TRACE(::testing::Message() << "N " << s.n << " F " << s.f << " H " << s.h);
        const int32_t bins = s.n / 2 + 1;
        const SpectralOperation op = c.mix ? mixdown() : gainsOf(randomValues(bins, 5), randomValues(bins, 6));
        TestEngine engine;
        configure(engine, s, c.inputChannels, c.outputChannels);
        engine.operation = op.engine;
        const Channels x = randomChannels(c.inputChannels, 4 * s.f + 5, 31);
        // Blocks alternate between 5 and 9 samples.
        const Channels y = runBlocks(engine, x, {5, 9});

        const Stft stft{s};
        std::vector<Frame> frames;
        // The reference cuts the same frames, runs the operation in double, inverts and
        // overlap-adds them.
        for (int32_t m = 0; m < stft.frameCount(x[0].size()); ++m)
            frames.push_back(stft.synthesise(op.reference(stft.analyse(x, m))));
        const Frame expected = stft.overlapAdd(frames, c.outputChannels);
        ASSERT_EQ(y.size(), static_cast<size_t>(c.outputChannels));
        for (int32_t ch = 0; ch < c.outputChannels; ++ch) {
            ASSERT_EQ(y[ch].size(), expected[ch].size());
            EXPECT_TRUE(allNear(expected[ch], y[ch].data(), 1e-5)) << "channel " << ch;
        }
    }
}

// Spectra come back at another pace than frames go in: none for some frames, two for one. Each returned
// spectrum is laid a hop after the one before it.
TEST(BaseSpectralProcessorTest, ReturnedSpectraFollowEachOtherAHopApart) {
    const Sizes s{32, 16, 4};
    // Return counts per frame from frame 0; 70 samples with f 16, h 4 and lead 8 give (78 − 16) /
    // 4 + 1 = 16 frames, within the 20 entries.
    const std::vector<int32_t> returnsPerFrame{1, 1, 0, 0, 2, 1, 0, 1, 1, 3, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1};
    const SpectralOperation op = gainsOf(randomValues(17, 7), randomValues(17, 8));
    TestEngine engine;
    configure(engine, s, 1, 1);
    engine.operation = [&](const ComplexSignal32& in) {
        const auto one = op.engine(in);
        // Returns that many copies of the processed spectrum; at() throws for a frame with no
        // entry.
        return std::vector<ComplexSignal32>(returnsPerFrame.at(engine.framesSeen - 1), one.front());
    };
    const Channels x = randomChannels(1, 70, 41);
    const Channels y = runBlocks(engine, x, {3});

    const Stft stft{s};
    std::vector<Frame> frames;
    for (int32_t m = 0; m < stft.frameCount(x[0].size()); ++m) {
        const Frame frame = stft.synthesise(op.reference(stft.analyse(x, m)));
        // The reference lists each frame as often as the engine got it back, so overlapAdd lays
        // the copies a hop apart and skips frames that returned none.
        for (int32_t r = 0; r < returnsPerFrame.at(m); ++r) frames.push_back(frame);
    }
    const Frame expected = stft.overlapAdd(frames, 1);
    ASSERT_EQ(y[0].size(), expected[0].size());
    EXPECT_TRUE(allNear(expected[0], y[0].data(), 1e-5));
    // At the end pendingFrames holds at most one entry, even though one frame returned three
    // spectra.
    EXPECT_LE(engine.pendingFrames.size(), 1u);
}

// ---- Timing and latency ----

TEST(BaseSpectralProcessorTest, FirstFramesAndHopsOfBothRegimes) {
    {
        TestEngine engine;
        configure(engine, {8, 8, 4});
        // {8, 8, 4} is the plain regime, so the queue starts with lead = f − h = 4 samples.
        EXPECT_EQ(engine.inputQueue.numQueuedSamples(), 4);
        const Channels first = {{0.5f, -0.25f, 1.0f, 0.75f}};
        // 4 primed + 4 samples make frame 0, but one frame completes no hop.
        EXPECT_EQ(engine.process(makeSignal(first)).numSamples, 0);
        EXPECT_EQ(engine.framesSeen, 1);
        const Signal32 out = engine.process(makeSignal({{0.1f, 0.2f, 0.3f, 0.4f}}));
        EXPECT_EQ(engine.framesSeen, 2);
        ASSERT_EQ(out.numSamples, 4);
        // The second frame completes the first hop, which is the first block, unscaled.
        EXPECT_TRUE(allNear(scaled(first[0], 1.0, 4), out.channel(0), 1e-6));
    }
    {
        TestEngine engine;
        configure(engine, {16, 16, 4});
        // Centred: lead = (16 − 8) / 2 + 4 = 8, so two blocks of 4 are needed before the first
        // 16-sample frame.
        EXPECT_EQ(engine.inputQueue.numQueuedSamples(), 8);
        const Channels x = randomChannels(1, 12, 3);
        EXPECT_EQ(engine.process(makeSignal(slice(x, 0, 4))).numSamples, 0);
        EXPECT_EQ(engine.process(makeSignal(slice(x, 4, 4))).numSamples, 0);
        EXPECT_EQ(engine.framesSeen, 1);
        const Signal32 out = engine.process(makeSignal(slice(x, 8, 4)));
        ASSERT_EQ(out.numSamples, 4);
        // n equals f, so the n/f gain is 1.
        EXPECT_TRUE(allNear(scaled(x[0], 1.0, 4), out.channel(0), 1e-6));
    }
    {
        // One block completing several frames cuts them all and returns every complete hop at once.
        TestEngine engine;
        configure(engine, {16, 16, 4});
        const Signal32 out = engine.process(makeSignal(randomChannels(1, 30, 4)));
        EXPECT_EQ(engine.framesSeen, 6);  // 8 primed + 30 = 38 samples: frames at 0, 4, ..., 20
        EXPECT_EQ(out.numSamples, 20);
        // The next frame would start at sample 24 of the 38, so 14 stay queued, and the sixth
        // frame is the one pending.
        EXPECT_EQ(engine.inputQueue.numQueuedSamples(), 14);
        EXPECT_EQ(engine.pendingFrames.size(), 1u);
    }
}

TEST(BaseSpectralProcessorTest, LatencyPerBlockSize) {
    struct Case {
        Sizes sizes;
        int32_t blockSize, latency;
    };
    // In these cases the latency is f − lead() rounded up to whole hops, plus one hop when the
    // block is not a multiple of h, a block of 0 or below counting as whole hops: {16, 12, 4} has
    // lead 6, and 12 − 6 = 6 rounds up to 8; {32, 32, 4} with blocks of 7 gives 16 + 4 = 20.
    const Case cases[] = {
        {{8, 8, 4}, 4, 4},     {{8, 8, 4}, 8, 4},     {{8, 8, 4}, 0, 4},      {{8, 8, 4}, -4, 4},
        {{8, 8, 4}, 3, 8},     {{8, 8, 4}, 5, 8},     {{16, 16, 4}, 4, 8},    {{16, 16, 4}, 12, 8},
        {{16, 16, 4}, 3, 12},  {{16, 16, 4}, 5, 12},  {{32, 11, 4}, 4, 4},    {{32, 11, 4}, 6, 8},
        {{32, 32, 4}, 8, 16},  {{32, 32, 4}, 7, 20},  {{16, 12, 4}, 4, 8},    {{16, 14, 4}, 8, 8},
    };
    for (const Case& c : cases) {
        TestEngine engine;
        configure(engine, c.sizes);
        EXPECT_EQ(engine.getLatency(c.blockSize), c.latency)
            << "F " << c.sizes.f << " H " << c.sizes.h << " block " << c.blockSize;
    }
    // With no sizes set, the engine reports no latency.
    TestEngine unset;
    EXPECT_EQ(unset.getLatency(256), 0);
}

// The latency is what a host must hold back: after every block, input given minus output returned stays
// within it, and reaches it for blocks of whole hops.
TEST(BaseSpectralProcessorTest, OutputNeverFallsFurtherBehindThanTheLatency) {
    const Sizes sizes[] = {{8, 8, 4}, {16, 16, 4}, {32, 11, 4}, {32, 32, 4}, {16, 12, 4}, {16, 14, 4}};
    for (const Sizes& s : sizes) {
        for (int32_t block : {1, 3, 4, 5, 8, 13, 32}) {
            TestEngine engine;
            configure(engine, s);
            const int32_t latency = engine.getLatency(block);
            // worst is the largest gap between samples given and samples returned after any of the
            // 40 constant blocks.
            int64_t given = 0, returned = 0, worst = 0;
            for (int32_t i = 0; i < 40; ++i) {
                given += block;
                returned += engine.process(Signal32(1, block, 0.25f)).numSamples;
                worst = std::max(worst, given - returned);
            }
            EXPECT_LE(worst, latency) << "F " << s.f << " H " << s.h << " block " << block;
            if (block % s.h == 0) {
                // Whole-hop blocks reach the bound, so the reported latency is no larger than
                // needed.
                EXPECT_EQ(worst, latency) << "F " << s.f << " H " << s.h << " block " << block;
            }
        }
    }
}

// ---- Streaming ----

TEST(BaseSpectralProcessorTest, BlockSizesDoNotChangeTheOutputBits) {
    const Sizes cases[] = {{16, 8, 4}, {32, 16, 4}};
    for (const Sizes& s : cases) {
        const SpectralOperation op = gainsOf(randomValues(s.n / 2 + 1, 9), randomValues(s.n / 2 + 1, 10));
        const Channels x = randomChannels(2, 7 * s.f, 51);
        TestEngine whole;
        configure(whole, s, 2, 2);
        whole.operation = op.engine;
        // The reference output comes from all of x pushed as one block.
        const Channels expected = runBlocks(whole, x, {x[0].size()});
        // Every block size from 1 to 4·f, compared with == for identical bits, not within a
        // tolerance.
        for (size_t block = 1; block <= 4 * static_cast<size_t>(s.f); ++block) {
            TestEngine engine;
            configure(engine, s, 2, 2);
            engine.operation = op.engine;
            // Empty blocks between the others change nothing either.
            EXPECT_EQ(runBlocks(engine, x, {block, 0}), expected) << "F " << s.f << " block " << block;
        }
    }
}

// The host road reads the caller's memory, planar or interleaved, and gives the same bits as process; one
// long block never makes the input queue hold more than a frame, in chunks of the engine's size.
TEST(BaseSpectralProcessorTest, HostAudioGivesTheBitsOfProcessAndQueuesAtMostAFrame) {
    const Sizes s{32, 16, 4};
    const Channels x = randomChannels(2, 7 * s.f + 3, 71);
    TestEngine whole;
    configure(whole, s, 2, 2);
    // process on one block gives the bits both host layouts must match.
    const Channels expected = runBlocks(whole, x, {x[0].size()});
    for (const bool interleaved : {false, true})
        for (const size_t block : {size_t{1}, size_t{5}, size_t{16}, x[0].size()}) {
            SCOPED_TRACE(std::string(interleaved ? "interleaved" : "planar") + ", blocks of " + std::to_string(block));
            TestEngine engine;
            configure(engine, s, 2, 2);
            SignalQueue output;
            size_t largestQueue = 0;
            for (size_t at = 0; at < x[0].size(); at += block) {
                const auto count = static_cast<int32_t>(std::min(block, x[0].size() - at));
                // Planar input points into each channel at the block's offset; interleaved input
                // copies the samples frame by frame, channel after channel.
                const float* channels[2] = {x[0].data() + at, x[1].data() + at};
                std::vector<float> frames;
                for (int32_t i = 0; i < count; ++i)
                    for (const auto& channel : x) frames.push_back(channel[at + size_t(i)]);
                const HostInput input = interleaved ? HostInput{.frames = frames.data(), .numChannels = 2}
                                                    : HostInput{.channels = channels, .numChannels = 2};
                engine.processInto(input, count, output);
                largestQueue = std::max(largestQueue, engine.inputQueue.chunks().size());
                // After each call the queue holds less than a frame, even after a block of the
                // whole signal.
                EXPECT_LT(engine.inputQueue.numQueuedSamples(), s.f);
            }
            EXPECT_EQ(largestQueue, 1u) << "a frame fits one chunk of " << engine.chunkSamples() << " samples";
            ASSERT_EQ(output.numQueuedSamples(), static_cast<int64_t>(expected[0].size()));
            Channels y(2, std::vector<float>(expected[0].size()));
            float* out[2] = {y[0].data(), y[1].data()};
            // popInto drains the queued output into planar buffers for an exact comparison.
            output.popInto(HostOutput{.channels = out, .numChannels = 2}, static_cast<int32_t>(y[0].size()));
            EXPECT_EQ(y, expected);
        }
}

TEST(BaseSpectralProcessorTest, EmptyBlockReturnsNoSamplesAndChangesNothing) {
    TestEngine engine;
    configure(engine, {16, 16, 4}, 2, 1);
    // 8 primed + 6 samples stay short of a 16-sample frame, leaving the engine mid-stream.
    engine.process(makeSignal(randomChannels(2, 6, 1)));
    const int64_t queued = engine.inputQueue.numQueuedSamples();
    const size_t pending = engine.pendingFrames.size();
    // Both a default Signal32 and a two-channel block of zero samples count as empty; the output
    // still has the output format's one channel.
    for (const Signal32& empty : {Signal32(), Signal32(2, 0)}) {
        const Signal32 out = engine.process(empty);
        EXPECT_EQ(out.numChannels, 1);
        EXPECT_EQ(out.numSamples, 0);
    }
    EXPECT_EQ(engine.inputQueue.numQueuedSamples(), queued);
    EXPECT_EQ(engine.pendingFrames.size(), pending);
    // framesSeen stays 0: the six samples cut no frame, and the empty blocks cut none either.
    EXPECT_EQ(engine.framesSeen, 0);
}

TEST(BaseSpectralProcessorTest, ResetMidStreamStartsAFreshStream) {
    for (const Sizes& s : {Sizes{16, 8, 4}, Sizes{32, 16, 4}}) {
        const Channels a = randomChannels(2, 37, 61);
        const Channels b = randomChannels(2, 90, 62);
        TestEngine fresh;
        configure(fresh, s, 2, 2);
        const Channels expected = runBlocks(fresh, b, {6});

        TestEngine engine;
        configure(engine, s, 2, 2);
        // After 37 samples of a, one frame is pending and the queue is mid-hop.
        runBlocks(engine, a, {6});
        EXPECT_EQ(engine.pendingFrames.size(), 1u);
        engine.reset();
        EXPECT_TRUE(engine.pendingFrames.empty());
        // reset leaves lead() samples queued, as a freshly configured engine has.
        EXPECT_EQ(engine.inputQueue.numQueuedSamples(), Stft{s}.lead());
        EXPECT_EQ(runBlocks(engine, b, {6}), expected);
    }
}

TEST(BaseSpectralProcessorTest, PassesAudioThroughUntilTheSizesAreSet) {
    TestEngine engine;
    const Signal32 block = makeSignal(randomChannels(3, 10, 71));
    const Signal32 out = engine.process(block);
    // Without setSpectralParameters, process returns the block's data as given, whatever its
    // channel count.
    EXPECT_EQ(out.data, block.data);
    EXPECT_EQ(out.numSamples, 10);
    EXPECT_EQ(engine.framesSeen, 0);
}

// ---- Windows and set-up ----

TEST(BaseSpectralProcessorTest, RegimeAndWindowsFollowTheFrameToHopRatio) {
    const Sizes cases[] = {{16, 12, 4}, {16, 11, 4}, {16, 14, 4}, {16, 8, 4}, {32, 16, 4}, {64, 64, 16}};
    for (const Sizes& s : cases) {
        SCOPED_TRACE(::testing::Message() << "N " << s.n << " F " << s.f << " H " << s.h);
        TestEngine engine;
        configure(engine, s, 2, 3);
        const Stft stft{s};
        // Centred exactly when f ≥ 3h, with {16, 12, 4} on the boundary; overlapCount is 2 in
        // every case here.
        EXPECT_EQ(engine.centreOffset, stft.centred() ? 1 : 0);
        EXPECT_EQ(engine.overlapCount, 2);
        // The analysis window has one channel per input and the synthesis window one per output,
        // each f samples long.
        ASSERT_EQ(engine.analysisWindow.numChannels, 2);
        ASSERT_EQ(engine.synthesisWindow.numChannels, 3);
        ASSERT_EQ(engine.analysisWindow.numSamples, s.f);
        ASSERT_EQ(engine.synthesisWindow.numSamples, s.f);
        for (int32_t c = 0; c < 2; ++c) EXPECT_TRUE(allNear(stft.analysis(), engine.analysisWindow.channel(c), 1e-6));
        for (int32_t c = 0; c < 3; ++c) EXPECT_TRUE(allNear(stft.synthesis(), engine.synthesisWindow.channel(c), 1e-6));
    }
    // F = 14, H = 4: the short window of 8 samples starts at sample 3 and nothing lies outside it.
    TestEngine engine;
    configure(engine, {16, 14, 4});
    const std::vector<float> w = channelValues(engine.synthesisWindow, 0);
    // Nonzero exactly on samples 3 to 10; since hann gives no zero inside the short window, a zero
    // inside or a nonzero outside would mean the window sits wrongly.
    for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(w[i] != 0.0f, i >= 3 && i < 11) << "sample " << i;
}

TEST(BaseSpectralProcessorTest, WindowsFollowFormatsOnlyWhenSizesAreSetAgain) {
    TestEngine engine;
    configure(engine, {16, 8, 4}, 1, 1);
    // New formats alone leave the one-channel windows in place.
    ASSERT_TRUE(engine.prepare(layoutOf(2), layoutOf(2)));
    EXPECT_EQ(engine.analysisWindow.numChannels, 1);
    // Stale windows would have to window a stereo block with a mono window.
    EXPECT_THROW(engine.process(makeSignal(randomChannels(2, 4, 1))), std::invalid_argument);
    // Setting the same sizes again rebuilds the windows and the input queue for two channels.
    engine.setSpectralParameters(16, 8, 4);
    EXPECT_EQ(engine.analysisWindow.numChannels, 2);
    EXPECT_EQ(engine.inputQueue.numChannels(), 2);
    EXPECT_EQ(engine.process(makeSignal(randomChannels(2, 8, 1))).numChannels, 2);
}

TEST(BaseSpectralProcessorTest, SetSpectralParametersRefusesSizesOutsideTheLimits) {
    const int32_t maxSize = BaseSpectralProcessor::kMaxFftSize;
    // The refused sizes include a hop of 0 or below, frames shorter than two hops (7 < 8 and 1 <
    // 2), a frame longer than the FFT size (17 > 16), an FFT size of 24, which lies between powers
    // of two, sizes of zero or below, an FFT size past kMaxFftSize, and frames or hops near
    // INT32_MAX.
    const Sizes refused[] = {{16, 8, 0},  {16, 8, -4},        {16, 7, 4},           {16, 17, 4},
                             {24, 16, 4}, {0, 0, 0},          {-16, 8, 4},          {2 * maxSize, 16, 4},
                             {1, 1, 1},   {maxSize, INT32_MAX, INT32_MAX / 2 + 1}, {16, 8, INT32_MAX}};
    for (const Sizes& s : refused) {
        SCOPED_TRACE(::testing::Message() << "N " << s.n << " F " << s.f << " H " << s.h);
        EXPECT_FALSE(BaseSpectralProcessor::spectralSizesValid(s.n, s.f, s.h));
        TestEngine engine;
        configure(engine, {16, 8, 4});
        EXPECT_THROW(engine.setSpectralParameters(s.n, s.f, s.h), std::invalid_argument);
        // A refused call leaves the earlier sizes in force.
        EXPECT_EQ(engine.fftSize, 16);
        EXPECT_EQ(engine.frameSize, 8);
        EXPECT_EQ(engine.hopSize, 4);
    }
    // Accepted edge cases: the smallest sizes {2, 2, 1}, a hop of one, and kMaxFftSize with a
    // half-frame hop.
    for (const Sizes& s : {Sizes{2, 2, 1}, Sizes{16, 8, 4}, Sizes{16, 16, 1}, Sizes{maxSize, maxSize, maxSize / 2}})
        EXPECT_TRUE(BaseSpectralProcessor::spectralSizesValid(s.n, s.f, s.h)) << s.n << " " << s.f << " " << s.h;
}

TEST(BaseSpectralProcessorTest, RefusesBlocksAndSpectraOfTheWrongShape) {
    {
        TestEngine engine;
        configure(engine, {16, 8, 4}, 2, 1);
        // Blocks need the input format's two channels, and transformFrame also needs exactly f
        // samples.
        EXPECT_THROW(engine.process(makeSignal(randomChannels(1, 8, 1))), std::invalid_argument);
        EXPECT_THROW(engine.process(makeSignal(randomChannels(3, 8, 1))), std::invalid_argument);
        EXPECT_THROW(engine.transformFrame(makeSignal(randomChannels(2, 7, 1))), std::invalid_argument);
        EXPECT_THROW(engine.transformFrame(makeSignal(randomChannels(3, 8, 1))), std::invalid_argument);
        engine.operation = mixdown().engine;
        // With mixdown, transformFrame gives one entry for the one spectrum processFrame returned.
        EXPECT_EQ(engine.transformFrame(makeSignal(randomChannels(2, 8, 1))).size(), 1u);
    }
    struct Case {
        int32_t channels, bins;
    };
    // Each returned spectrum needs the output format's one channel and n/2 + 1 = 9 bins; each case
    // breaks one of these.
    for (const Case& c : {Case{2, 9}, Case{1, 8}, Case{1, 10}, Case{1, 0}, Case{0, 9}}) {
        TestEngine engine;
        configure(engine, {16, 8, 4}, 2, 1);
        engine.operation = [c](const ComplexSignal32&) { return std::vector<ComplexSignal32>{ComplexSignal32(c.channels, c.bins)}; };
        EXPECT_THROW(engine.process(makeSignal(randomChannels(2, 8, 1))), std::invalid_argument)
            << c.channels << " x " << c.bins;
    }
    // Sizes set before any format: the windows were never built.
    TestEngine unprepared;
    // Sizes set before prepare leave no windows, so process throws instead of running.
    unprepared.setSpectralParameters(16, 8, 4);
    EXPECT_THROW(unprepared.process(makeSignal(randomChannels(1, 8, 1))), std::invalid_argument);
}

TEST(BaseSpectralProcessorTest, ErrorsFromProcessFramePassThrough) {
    TestEngine engine;
    configure(engine, {16, 8, 4});
    // The operation's exception reaches the caller as std::runtime_error.
    engine.operation = [](const ComplexSignal32&) -> std::vector<ComplexSignal32> { throw std::runtime_error("model"); };
    EXPECT_THROW(engine.process(makeSignal(randomChannels(1, 8, 1))), std::runtime_error);
}

// A frame whose processing fails leaves the engine as far as it got: its hop stays consumed, the hops
// finished before it come out first in the next call, or at once through takeFinishedHops, and the frames
// after it follow the last good one a hop later, as if the failed frame had returned nothing.
TEST(BaseSpectralProcessorTest, HopsFinishedBeforeAnErrorAreReturnedByTheNextCallOrTakenAtOnce) {
    // kThrew marks a call that must throw.
    constexpr int32_t kThrew = -1;
    struct Case {
        const char* what;
        Sizes sizes;
        std::vector<int32_t> blocks;
        std::vector<int32_t> failing;   // frames, counted from the first of the stream
        std::vector<int32_t> returned;  // samples per call, kThrew where the call throws
    };
    // For example, in "a call between errors" 16 + 4 primed samples cut frames 0 to 3; frame 3
    // fails and frames 0 to 2 finish 8 samples. The next 4 samples cut frame 4, so 12 come out.
    // Frame 6 fails in the third call with 4 samples held, and the last 20 samples cut frames 7 to
    // 11, ten good frames completing 36 samples, 24 of them new.
    const Case cases[] = {
        {"fourth frame of a block", {8, 8, 4}, {16, 24}, {3}, {kThrew, 32}},
        {"first frame of the stream", {8, 8, 4}, {16, 24}, {0}, {kThrew, 32}},
        {"centred windows", {16, 16, 4}, {16, 24}, {2}, {kThrew, 28}},
        {"zeros in front", {16, 8, 4}, {16, 24}, {3}, {kThrew, 32}},
        {"errors in two calls running", {8, 8, 4}, {16, 8, 24}, {3, 5}, {kThrew, kThrew, 36}},
        {"a call between errors", {8, 8, 4}, {16, 4, 8, 20}, {3, 6}, {kThrew, 12, kThrew, 24}},
    };
    for (const Case& c : cases) {
        for (const bool takenAtOnce : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (takenAtOnce ? ", taken at once" : ", by the next call"));
            const auto fails = [&c](int32_t frame) {
                return std::find(c.failing.begin(), c.failing.end(), frame) != c.failing.end();
            };
            TestEngine engine;
            configure(engine, c.sizes);
            engine.operation = [&](const ComplexSignal32& in) -> std::vector<ComplexSignal32> {
                // framesSeen − 1 is the frame's index in the stream, failed frames included.
                if (fails(engine.framesSeen - 1)) throw std::runtime_error("model");
                return {in};
            };
            int32_t total = 0;
            for (const int32_t block : c.blocks) total += block;
            const Channels x = randomChannels(1, total, 81);
            Channels y(1);
            int32_t at = 0;
            for (size_t i = 0; i < c.blocks.size(); ++i) {
                const Signal32 input = makeSignal(slice(x, at, c.blocks[i]));
                at += c.blocks[i];
                if (c.returned[i] == kThrew) {
                    EXPECT_THROW(engine.process(input), std::runtime_error) << "call " << i;
                    // takeFinishedHops hands over the hops finished before the error at once, so
                    // later calls return fewer samples and their counts go unchecked.
                    if (takenAtOnce) append(y, engine.takeFinishedHops());
                    continue;
                }
                const Signal32 out = engine.process(input);
                if (!takenAtOnce) {
                    EXPECT_EQ(out.numSamples, c.returned[i]) << "call " << i;
                }
                append(y, out);
            }

            const Stft stft{c.sizes};
            std::vector<Frame> frames;
            // Failed frames are left out of the list, so overlapAdd moves each later frame a hop
            // earlier.
            for (int32_t m = 0; m < stft.frameCount(total); ++m)
                if (!fails(m)) frames.push_back(stft.synthesise(stft.analyse(x, m)));
            const Frame expected = stft.overlapAdd(frames, 1);
            ASSERT_EQ(y[0].size(), expected[0].size());
            EXPECT_TRUE(allNear(expected[0], y[0].data(), 1e-5));
        }
    }
}

TEST(BaseSpectralProcessorTest, ResetDropsHopsAFailedCallLeft) {
    const Channels x = randomChannels(1, 24, 91);
    TestEngine fresh;
    configure(fresh, {8, 8, 4});
    // The fresh engine's output for x is what the engine must give after reset.
    const Channels expected = runBlocks(fresh, x, {24});

    TestEngine engine;
    configure(engine, {8, 8, 4});
    engine.operation = [&](const ComplexSignal32& in) -> std::vector<ComplexSignal32> {
        // framesSeen 4 is the fourth frame, the last one that 16 + 4 primed samples cut, so three
        // frames have finished hops when it throws.
        if (engine.framesSeen == 4) throw std::runtime_error("model");
        return {in};
    };
    EXPECT_THROW(engine.process(makeSignal(randomChannels(1, 16, 92))), std::runtime_error);
    // reset drops the finished hops and the pending frame the failed call left, so x comes out as
    // from a fresh engine.
    engine.reset();
    EXPECT_EQ(runBlocks(engine, x, {24}), expected);
}

}  // namespace
}  // namespace tarvo
