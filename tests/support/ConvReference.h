#pragma once
// Naive double-precision references of the convolution and the transposed convolution over whole frame
// sequences, float references that add the same terms in the same order with one fused multiply-add each,
// and writers of their record bodies, for the layer and C-interface tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "RoundedOnce.h"
#include "ModelFileWriter.h"
#include "RandomValues.h"

namespace tarvo::test {

using Frame = std::vector<float>;  // [bins][channels], row-major

struct ConvParams {
    int kernelTime = 1, kernelFreq = 1, kernelIn = 1, outChannels = 1;
    std::vector<float> weights;  // [kernelTime][kernelFreq][kernelIn][outChannels]
    std::vector<float> bias;     // empty or outChannels values
    int timeStride = 1, freqStride = 1, dilation = 1, delay = 0;
};

struct TransposedConvParams {
    int kernelTime = 1, kernelFreq = 1, kernelOut = 1, inChannels = 1;
    int outChannels = 1;         // written only from version 4104 on
    std::vector<float> weights;  // [kernelTime][kernelFreq][kernelOut][inChannels]
    std::vector<float> bias;
    int timeStride = 1, freqStride = 1, delay = 0;
};

// Random weights for the shape already set, and a random bias when asked; each tensor drawn takes the next seed.
inline void randomiseWeights(ConvParams& p, bool bias, uint32_t& seed) {
    p.weights = randomValues(static_cast<size_t>(p.kernelTime * p.kernelFreq * p.kernelIn * p.outChannels), seed++);
    if (bias) p.bias = randomValues(static_cast<size_t>(p.outChannels), seed++);
}

inline void randomiseWeights(TransposedConvParams& p, bool bias, uint32_t& seed) {
    p.weights = randomValues(static_cast<size_t>(p.kernelTime * p.kernelFreq * p.kernelOut * p.inChannels), seed++);
    if (bias) p.bias = randomValues(static_cast<size_t>(p.outChannels), seed++);
}

inline std::string convBody(const ConvParams& p, int32_t version = 4106) {
    ByteWriter out;
    writeTensor(out, {{p.kernelTime, p.kernelFreq, p.kernelIn, p.outChannels}, p.weights}, version);
    writeTensor(out, p.bias.empty() ? TensorRecord{} : TensorRecord{{static_cast<int32_t>(p.bias.size())}, p.bias},
                version);
    out.int8(p.timeStride).int8(p.freqStride).int8(p.dilation).int8(0).int8(p.delay);
    return out.data();
}

inline std::string transposedConvBody(const TransposedConvParams& p, int32_t version = 4106) {
    ByteWriter out;
    writeTensor(out, {{p.kernelTime, p.kernelFreq, p.kernelOut, p.inChannels}, p.weights}, version);
    writeTensor(out, p.bias.empty() ? TensorRecord{} : TensorRecord{{static_cast<int32_t>(p.bias.size())}, p.bias},
                version);
    if (version >= 4104) out.int16(p.outChannels);
    out.int8(p.timeStride).int8(p.freqStride).int8(0).int8(0).int8(p.delay);
    return out.data();
}

// Frame indices c that produce an output: c >= delay and (c - delay) a multiple of the stride.
inline bool convEmits(const ConvParams& p, int c) { return c >= p.delay && (c - p.delay) % p.timeStride == 0; }

// The output of frame c of the stream (bins / freqStride by outChannels). Frames before 0 are zero. With a
// single input channel on a multichannel stream every output channel co reads input channel
// co / (outChannels / channels).
inline std::vector<double> naiveConvFrame(const ConvParams& p, const std::vector<Frame>& frames, int bins,
                                          int channels, int c) {
    const bool depthwise = p.kernelIn == 1 && channels != 1;
    const int repeat = depthwise ? p.outChannels / channels : 1;
    const int outBins = bins / p.freqStride;
    const int origin = -((p.kernelFreq - p.freqStride) / 2);
    std::vector<double> out(static_cast<size_t>(outBins * p.outChannels));
    for (int i = 0; i < outBins; ++i) {
        for (int co = 0; co < p.outChannels; ++co) {
            double sum = p.bias.empty() ? 0.0 : p.bias[co];
            for (int kt = 0; kt < p.kernelTime; ++kt) {
                const int t = c - (p.kernelTime - 1 - kt) * p.dilation;
                if (t < 0) continue;
                for (int j = 0; j < p.kernelFreq; ++j) {
                    const int bin = origin + i * p.freqStride + j;
                    if (bin < 0 || bin >= bins) continue;
                    if (depthwise) {
                        const double w = p.weights[((kt * p.kernelFreq + j) * 1 + 0) * p.outChannels + co];
                        sum += w * frames[t][bin * channels + co / repeat];
                        continue;
                    }
                    for (int ci = 0; ci < p.kernelIn; ++ci) {
                        const double w = p.weights[((kt * p.kernelFreq + j) * p.kernelIn + ci) * p.outChannels + co];
                        sum += w * frames[t][bin * channels + ci];
                    }
                }
            }
            out[static_cast<size_t>(i * p.outChannels + co)] = sum;
        }
    }
    return out;
}

// Every output frame m = 0 ... frames * timeStride - 1 (bins * freqStride by outChannels), before any is
// dropped for the delay. Input frame t adds tap kt to output frame t * timeStride + kt.
inline std::vector<std::vector<double>> naiveTransposedConv(const TransposedConvParams& p,
                                                            const std::vector<Frame>& frames, int bins) {
    const bool depthwise = p.kernelOut == 1 && p.outChannels != 1;
    const int outBins = bins * p.freqStride;
    const int origin = -((p.kernelFreq - p.freqStride) / 2);
    const int count = static_cast<int>(frames.size()) * p.timeStride;
    std::vector<std::vector<double>> out(static_cast<size_t>(count),
                                         std::vector<double>(static_cast<size_t>(outBins * p.outChannels)));
    for (auto& frame : out)
        for (int b = 0; b < outBins; ++b)
            for (int k = 0; k < p.outChannels; ++k) frame[b * p.outChannels + k] = p.bias.empty() ? 0.0 : p.bias[k];
    for (int t = 0; t < static_cast<int>(frames.size()); ++t) {
        for (int kt = 0; kt < p.kernelTime; ++kt) {
            const int m = t * p.timeStride + kt;
            if (m >= count) continue;
            for (int i = 0; i < bins; ++i) {
                for (int j = 0; j < p.kernelFreq; ++j) {
                    const int bin = origin + i * p.freqStride + j;
                    if (bin < 0 || bin >= outBins) continue;
                    for (int k = 0; k < p.outChannels; ++k) {
                        double term = 0.0;
                        if (depthwise) {
                            term = double(p.weights[(kt * p.kernelFreq + j) * p.inChannels + k]) *
                                   frames[t][i * p.inChannels + k];
                        } else {
                            for (int ci = 0; ci < p.inChannels; ++ci)
                                term += double(p.weights[((kt * p.kernelFreq + j) * p.kernelOut + k) * p.inChannels +
                                                         ci]) *
                                        frames[t][i * p.inChannels + ci];
                        }
                        out[m][bin * p.outChannels + k] += term;
                    }
                }
            }
        }
    }
    return out;
}

// The output in float, summed as the layer must: bias (or 0), then time tap, output bin, frequency tap, input
// channel, each term one fused multiply-add. Frames before the stream read as zero.
inline std::vector<float> fusedConvFrame(const ConvParams& p, const std::vector<Frame>& frames, int bins, int channels, int c) {
    const bool depthwise = p.kernelIn == 1 && channels != 1;
    const int ringChannels = depthwise ? p.outChannels : channels;
    const int repeat = ringChannels / channels;
    const int outBins = bins / p.freqStride;
    const int origin = -((p.kernelFreq - p.freqStride) / 2);
    std::vector<float> out(static_cast<size_t>(outBins * p.outChannels));
    for (int i = 0; i < outBins; ++i)
        for (int co = 0; co < p.outChannels; ++co) out[i * p.outChannels + co] = p.bias.empty() ? 0.0f : p.bias[co];
    for (int kt = 0; kt < p.kernelTime; ++kt) {
        const int t = c - (p.kernelTime - 1 - kt) * p.dilation;
        std::vector<float> x(static_cast<size_t>(bins * ringChannels), 0.0f);  // with depthwise repeats
        if (t >= 0)
            for (int f = 0; f < bins; ++f)
                for (int r = 0; r < ringChannels; ++r) x[f * ringChannels + r] = frames[t][f * channels + r / repeat];
        for (int i = 0; i < outBins; ++i) {
            const int o = origin + i * p.freqStride;
            for (int j = std::max(0, -o); j < std::min(p.kernelFreq, bins - o); ++j) {
                const float* in = &x[(o + j) * ringChannels];
                float* row = &out[i * p.outChannels];
                if (depthwise) {
                    for (int co = 0; co < ringChannels; ++co) row[co] = test::roundedOnce(p.weights[(kt * p.kernelFreq + j) * p.outChannels + co], in[co], row[co]);
                    continue;
                }
                for (int ci = 0; ci < p.kernelIn; ++ci)
                    for (int co = 0; co < p.outChannels; ++co)
                        row[co] = test::roundedOnce(in[ci], p.weights[((kt * p.kernelFreq + j) * p.kernelIn + ci) * p.outChannels + co],
                                           row[co]);
            }
        }
    }
    return out;
}

// Every output frame m < frames * timeStride in float, summed as the layer must: input frame, then input
// bin, then input channel in normal mode, each term one fused multiply-add, and the bias added to the
// finished sum.
inline std::vector<std::vector<float>> fusedTransposedConv(const TransposedConvParams& p,
                                                           const std::vector<Frame>& frames, int bins) {
    const bool depthwise = p.kernelOut == 1 && p.outChannels != 1;
    const int outBins = bins * p.freqStride;
    const int origin = -((p.kernelFreq - p.freqStride) / 2);
    const int count = static_cast<int>(frames.size()) * p.timeStride;
    std::vector<std::vector<float>> out(static_cast<size_t>(count + p.kernelTime),
                                        std::vector<float>(static_cast<size_t>(outBins * p.outChannels), 0.0f));
    for (int t = 0; t < static_cast<int>(frames.size()); ++t)
        for (int kt = 0; kt < p.kernelTime; ++kt)
            for (int i = 0; i < bins; ++i) {
                const int o = origin + i * p.freqStride;
                const float* x = &frames[t][i * p.inChannels];
                for (int j = std::max(0, -o); j < std::min(p.kernelFreq, outBins - o); ++j) {
                    float* acc = &out[t * p.timeStride + kt][(o + j) * p.outChannels];
                    const float* w = &p.weights[((kt * p.kernelFreq + j) * p.kernelOut) * p.inChannels];
                    if (depthwise) {
                        for (int c = 0; c < p.inChannels; ++c) acc[c] = test::roundedOnce(w[c], x[c], acc[c]);
                        continue;
                    }
                    for (int k = 0; k < p.kernelOut; ++k)
                        for (int ci = 0; ci < p.inChannels; ++ci)
                            acc[k] = test::roundedOnce(w[k * p.inChannels + ci], x[ci], acc[k]);
                }
            }
    out.resize(static_cast<size_t>(count));
    if (!p.bias.empty())
        for (auto& frame : out)
            for (int b = 0; b < outBins; ++b)
                for (int k = 0; k < p.outChannels; ++k) frame[b * p.outChannels + k] += p.bias[k];
    return out;
}

}  // namespace tarvo::test
