/*
 * Moves spectra in and out of the neural model's tensor form. processFrameInto rotates the
 * incoming frame into the history list, packs the history into a [1][featureCount][columns] tensor
 * by the input packing, pushes it through the input layer, takes the output layer's result and
 * unpacks it into one complex signal per result frame by the output packing. prepareFrames
 * reserves the reused buffers and tells the block budget which tensor and signal sizes a push will
 * need. packedColumns and unpackedRows give the packed shapes each packing implies.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "core/VectorArithmetic.h"
#include "nn/ModelFileFormat.h"
#include "nn/ModelLimits.h"
#include "nn/NeuralModel.h"

namespace tarvo {

namespace {

// Marked noreturn so the switch defaults that call it leave no cell or bin unassigned.
[[noreturn]] void throwUnknownPacking() { throw std::runtime_error("Unknown packing format"); }

bool isComplexPacking(int32_t format) { return format == RealImaginary || format == BandedRealImaginary; }

// Rectified planes of a split bin: max(re, 0), max(im, 0), max(-re, 0), max(-im, 0).
float rectifiedPlane(Complex32 bin, int32_t plane) {
    // Plane 0 and 1 keep the positive real and imaginary parts, 2 and 3 the negated ones, so plane
    // 0 minus plane 2 gives back the real part exactly.
    const float values[4] = {bin.real(), bin.imag(), -bin.real(), -bin.imag()};
    return std::max(values[plane], 0.0f);
}

// Complex packings interleave columns per channel: even columns carry real parts, odd ones
// imaginary.
float realOrImaginary(Complex32 bin, int32_t column) { return column % 2 == 0 ? bin.real() : bin.imag(); }

}  // namespace

template <typename T>
int32_t NeuralModel<T>::packedColumns() const {
    // Complex packings need two columns per channel; the others give each channel one column per
    // history frame.
    return isComplexPacking(inputPacking) ? 2 * numInputChannels : numInputChannels * historyLength;
}

template <typename T>
int32_t NeuralModel<T>::unpackedRows(int32_t format) const {
    switch (format) {
    case Magnitude:
    // Each bin below splitBin takes four rows (its rectified planes), each above it one:
    // numBins=257, splitBin=64 gives 257 + 192 = 449.
    case SplitRectified: return numBins + 3 * splitBin;
    // Bins below splitBin keep a row each; the rest are grouped into bands of bandWidth, rounded
    // up: 257, 64, 8 gives 64 + ceil(193 / 8) = 89.
    case BandedRealImaginary: return splitBin + (numBins - splitBin + bandWidth - 1) / bandWidth;
    default: return numBins;
    }
}

// Unpacking walks a result with the output packing over the input packing's rows. A history output is
// refused as an unknown packing before anything is read.
template <typename T>
bool NeuralModel<T>::unpackingFitsPackedRows() const {
    // Otherwise the unpacking would read rows past featureCount.
    return outputPacking == SplitHistory || unpackedRows(outputPacking) <= featureCount;
}

template <typename T>
void NeuralModel<T>::prepareFrames(int32_t spectrumBins, BlockBudget& budget) {
    historyFrames_.reserve(static_cast<size_t>(historyLength));
    packed_.shape.reserve(3);
    result_.shape.reserve(3);
    budget.addTensors(int64_t{featureCount} * packedColumns(), 1);
    // A push's results come as one tensor of as many frames as came, up to the burst.
    const int64_t burst = std::clamp<int64_t>(outputTiming.burst, 1, kMaxPreparedNodes);
    // One frame's result columns, taking resultColumns as spread evenly over the burst: 8 columns
    // with a burst of 4 gives 2 per frame.
    const int64_t columns = resultColumns / std::max<int64_t>(outputTiming.burst, 1);
    constexpr int64_t kCountedResultSizes = 16;
    // Only the first kCountedResultSizes tensor sizes are budgeted, however large the burst.
    for (int64_t frames = 1; frames <= std::min(burst, kCountedResultSizes); ++frames)
        budget.addTensors(frames * featureCount * columns, 1);
    const int64_t channels = columns / (isComplexPacking(outputPacking) ? 2 : 1);
    // Complex packings use two columns per channel, so the signal count halves; the clamp keeps
    // the count within int32.
    budget.addSignals<Complex32>(static_cast<int32_t>(std::min<int64_t>(channels, INT32_MAX)), spectrumBins, burst);
}

template <typename T>
std::vector<ComplexSignal32> NeuralModel<T>::processFrame(const ComplexSignal32& frame) {
    std::vector<ComplexSignal32> frames;
    processFrameInto(frame, frames);
    return frames;
}

template <typename T>
void NeuralModel<T>::processFrameInto(const ComplexSignal32& frame, std::vector<ComplexSignal32>& frames) {
    frames.clear();
    // The oldest node takes the new frame, so the history keeps its nodes from frame to frame.
    if (history.empty())
        history.push_back(frame);
    else {
        // The list's size stays the same after the first frame; the oldest frame is overwritten as
        // the newest, keeping the list ordered oldest to newest.
        history.splice(history.end(), history, history.begin());
        history.back() = frame;
    }
    // Cleared right after packing so no frames are kept in the vector between calls, while its
    // reserved capacity stays.
    historyFrames_.assign(history.begin(), history.end());
    packInputInto(historyFrames_, packed_);
    historyFrames_.clear();
    inputLayer->process(packed_, nullptr);
    packed_.data = nullptr;  // layers that keep the frame hold shares of their own
    outputLayer->takeResultInto(result_);
    unpackOutputInto(result_, frame.numSamples, frames);
    // The result's block is let go like the packed input's.
    result_.data = nullptr;
}

template <typename T>
Tensor NeuralModel<T>::packInput(const std::vector<ComplexSignal32>& frames) {
    Tensor packed;
    packInputInto(frames, packed);
    return packed;
}

template <typename T>
void NeuralModel<T>::packInputInto(const std::vector<ComplexSignal32>& frames, Tensor& packed) {
    // A block of its own: the one of an earlier frame may still be held by the layers.
    packed.data = nullptr;
    packed.shape.clear();
    if (frames.empty()) return;
    // The oldest frame's length bounds how many bins any frame contributes.
    const int32_t L = frames.front().numSamples;
    const int32_t columns = packedColumns();
    packed.setShape({1, featureCount, columns});
    float* out = packed.mutableValues();
    const int32_t s = splitBin;
    const int32_t w = bandWidth;
    for (const ComplexSignal32& frame : frames) {
        const int32_t bins = std::min(L, frame.numSamples);
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t channel = isComplexPacking(inputPacking) ? c / 2 : c;
            if (channel >= frame.numChannels) throw std::invalid_argument("model input frame has too few channels");
            const Complex32* spectrum = frame.channel(channel);
            int32_t k = 0;
            for (int32_t r = 0; r < featureCount; ++r) {
                float& cell = out[int64_t{r} * columns + c];
                if (k >= bins) {  // a frame shorter than the oldest one is never read past its end
                    cell = 0.0f;
                    continue;
                }
                switch (inputPacking) {
                case Magnitude:
                case SplitRectified:
                    // Below splitBin four consecutive rows share one bin and k moves on after the
                    // fourth: with splitBin 2, rows 0 to 3 hold bin 0, rows 4 to 7 bin 1, row 8
                    // the magnitude of bin 2.
                    if (k < s) {
                        cell = rectifiedPlane(spectrum[k], r % 4);
                        if (r % 4 == 3) ++k;
                    } else {
                        cell = std::hypot(spectrum[k].real(), spectrum[k].imag());
                        ++k;
                    }
                    break;
                case RealImaginary:
                    cell = realOrImaginary(spectrum[k], c);
                    ++k;
                    break;
                case BandedRealImaginary:
                    if (k < s) {
                        cell = realOrImaginary(spectrum[k], c);
                        ++k;
                    } else {
                        // Bins past the frame's end count as 0 rather than being read.
                        float sum = 0.0f;
                        for (int32_t i = 0; i < w; ++i) {
                            const float v = k + i < bins ? realOrImaginary(spectrum[k + i], c) : 0.0f;
                            // Each bin is divided by the band width before adding, so the cell is
                            // the band's mean with missing bins as 0.
                            sum = v / static_cast<float>(w) + sum;
                        }
                        cell = sum;
                        k += w;
                    }
                    break;
                default:
                    throwUnknownPacking();
                }
            }
        }
    }
}

template <typename T>
std::vector<ComplexSignal32> NeuralModel<T>::unpackOutput(const Tensor& result, int numSamples) {
    std::vector<ComplexSignal32> frames;
    unpackOutputInto(result, numSamples, frames);
    return frames;
}

template <typename T>
void NeuralModel<T>::unpackOutputInto(const Tensor& result, int numSamples, std::vector<ComplexSignal32>& frames) {
    frames.clear();
    // An empty result, as when no frame came out of this push, yields no frames.
    if (result.shape.empty() || result.numElements() == 0) return;
    if (result.shape.size() != 3 || result.shape[1] != featureCount)
        throw std::invalid_argument("model result does not have the packed row count");
    const int32_t n = result.shape[0];
    const int32_t D = result.shape[2];
    const int32_t m = isComplexPacking(outputPacking) ? 2 : 1;
    const int32_t channels = D / m;
    const int32_t N = numBins, s = splitBin, w = bandWidth;
    const float* values = result.values();
    for (int32_t t = 0; t < n; ++t) {
        ComplexSignal32 frame(channels, numSamples);
        for (int32_t k = 0; k < channels; ++k) {
            Complex32* bins = frame.getChannelPointer(k);
            // Result values lie as [frame][row][column]; each channel starts at its column, and
            // the walk steps D floats a packed row.
            const float* row = values + int64_t{t} * D * featureCount + int64_t{k} * m;
            float level = 0.0f;
            for (int32_t j = 0; j < numSamples; ++j) {
                float re = level, im = 0.0f;
                if (j < N) {
                    switch (outputPacking) {
                    case Magnitude:
                    case SplitRectified:
                        if (j < s) {
                            // Positive plane minus negative plane recovers each part, since one of
                            // the two is always 0.
                            re = row[0] - row[2 * D];
                            im = row[D] - row[3 * D];
                            row += 4 * D;
                        } else {
                            // Magnitude rows carry no phase, so these bins come back real.
                            re = row[0];
                            row += D;
                        }
                        break;
                    case RealImaginary:
                        re = row[0];
                        im = row[1];
                        row += D;
                        break;
                    case BandedRealImaginary:
                        if (j < s) {
                            re = row[0];
                            im = row[1];
                            row += D;
                        } else {
                            // Bins inside a band interpolate between this band's row and the next
                            // one's: with a width of 4, the weights of the next row are 0, 0.25,
                            // 0.5 and 0.75, and the row advances after the fourth bin.
                            const int32_t v = (j - s) % w;
                            const float f = static_cast<float>(v) / static_cast<float>(w);
                            // The last band has no next row and fades towards 0 instead.
                            const bool hasNext = j + w < N;
                            const float nextRe = hasNext ? row[D] : 0.0f;
                            const float nextIm = hasNext ? row[D + 1] : 0.0f;
                            re = (1.0f - f) * row[0] + f * nextRe;
                            im = (1.0f - f) * row[1] + f * nextIm;
                            if (v == w - 1) row += D;
                        }
                        break;
                    default:
                        throwUnknownPacking();
                    }
                }
                // A running level with weight 0.02 per bin; bins past numBins take it as their
                // real value, so without highBandFill they stay 0.
                if (highBandFill) level = 0.02f * std::hypot(re, im) + 0.98f * level;
                bins[j] = Complex32(re, im);
            }
        }
        frames.push_back(std::move(frame));
    }
}

// The float model is the only instantiation built here.
template class NeuralModel<float>;

}  // namespace tarvo
