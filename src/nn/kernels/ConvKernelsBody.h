#pragma once
// Kernel bodies of ConvKernels.h, written once over an instruction set I and compiled once per set
// (ConvKernelsPortable.cpp, ConvKernelsAvx2.cpp, ConvKernelsAvx512.cpp). Everything here lives in an
// unnamed namespace and calls no inline function of the standard library: a copy of one compiled for a wider
// set could otherwise be the one the linker keeps for the portable path.
//
// I is one of the lane sets of VectorLanes*.h: a vector type Vec of kWidth floats and zero, broadcast, load,
// loadFirst (lanes from n on read as 0), store, storeFirst, add, mul and fma (a * b + c, rounded once), plus
// fmaScalar.

#include <cstdint>

#include "nn/kernels/ConvKernels.h"

namespace tarvo::kernels {
namespace {

inline int32_t minOf(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxOf(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t floorDivide(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int32_t floorModulo(int32_t a, int32_t b) { return a - floorDivide(a, b) * b; }

template <class I>
inline typename I::Vec loadLanes(const float* p, int32_t lanes) {
    return lanes >= I::kWidth ? I::load(p) : I::loadFirst(p, lanes);
}

template <class I>
inline void storeLanes(float* p, typename I::Vec v, int32_t lanes) {
    if (lanes >= I::kWidth) I::store(p, v);
    else if (lanes > 0) I::storeFirst(p, v, lanes);
}

// One tap's terms, input channel by input channel: bins x[0] ... x[TB - 1] (channels xStride apart) times the
// NB channel blocks of weights at w (blocks blockStride apart).
template <class I, int NB, int TB>
inline void addChannelTerms(typename I::Vec (&acc)[TB][NB * (kChannelBlock / I::kWidth)],
                                                   const float* x, int64_t xStride, const float* w,
                                                   int64_t blockStride, int32_t inChannels) {
    using V = typename I::Vec;
    constexpr int VB = kChannelBlock / I::kWidth;
    constexpr int K = NB * VB;
    for (int32_t ci = 0; ci < inChannels; ++ci) {
        V wv[K];
#pragma GCC unroll 8
        for (int nb = 0; nb < NB; ++nb)
#pragma GCC unroll 8
            for (int v = 0; v < VB; ++v) wv[nb * VB + v] = I::load(w + nb * blockStride + v * I::kWidth);
#pragma GCC unroll 16
        for (int b = 0; b < TB; ++b) {
            const V xb = I::broadcast(x[b]);
#pragma GCC unroll 8
            for (int k = 0; k < K; ++k) acc[b][k] = I::fma(xb, wv[k], acc[b][k]);
        }
        x += xStride;
        w += kChannelBlock;
    }
}

// ---- convolution, normal mode ----

// Output bins bin0 ... bin0 + TB - 1 by NB channel blocks from `block` on, over taps jBegin ... jEnd - 1
// (inside the frame for every bin of the tile).
template <class I, int NB, int TB>
void convTile(const ConvFrame& a, int32_t block, int32_t bin0, int32_t jBegin, int32_t jEnd) {
    using V = typename I::Vec;
    constexpr int VB = kChannelBlock / I::kWidth;
    constexpr int K = NB * VB;
    V acc[TB][K];
    #pragma GCC unroll 32
    for (int k = 0; k < K; ++k) {
        const V start = a.bias ? I::load(a.bias + block * kChannelBlock + k * I::kWidth) : I::zero();
        #pragma GCC unroll 32
        for (int b = 0; b < TB; ++b) acc[b][k] = start;
    }
    const int64_t blockStride = int64_t{a.kernelTime} * a.kernelFreq * a.inChannels * kChannelBlock;
    const int64_t channelStride = int64_t{a.freqStride} * a.planeLength;
    const float* wBlock = a.weights + block * blockStride;
    for (int32_t kt = 0; kt < a.kernelTime; ++kt) {
        for (int32_t j = jBegin; j < jEnd; ++j) {
            const int32_t start = a.origin + j;
            const int32_t offset = floorDivide(start, a.freqStride);
            const float* x = a.taps[kt] + int64_t{start - offset * a.freqStride} * a.planeLength + offset + bin0;
            const float* w = wBlock + (int64_t{kt} * a.kernelFreq + j) * a.inChannels * kChannelBlock;
            addChannelTerms<I, NB, TB>(acc, x, channelStride, w, blockStride, a.inChannels);
        }
    }
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) {
        float* row = a.output + int64_t{bin0 + b} * a.outChannels;
        #pragma GCC unroll 32
        for (int k = 0; k < K; ++k) {
            const int32_t c0 = block * kChannelBlock + k * I::kWidth;
            storeLanes<I>(row + c0, acc[b][k], a.outChannels - c0);
        }
    }
}

inline InteriorBins interiorBins(const ConvFrame& a) {
    return kernels::interiorBins(a.bins, a.outBins, a.kernelFreq, a.freqStride, a.origin);
}

template <class I, int NB, int TB>
void convBlocks(const ConvFrame& a, int32_t block, InteriorBins inner) {
    auto edge = [&](int32_t i) {
        const int32_t o = a.origin + i * a.freqStride;
        const int32_t jBegin = maxOf(0, -o);
        convTile<I, NB, 1>(a, block, i, jBegin, maxOf(jBegin, minOf(a.kernelFreq, a.bins - o)));
    };
    for (int32_t i = 0; i < inner.first; ++i) edge(i);
    int32_t i = inner.first;
    for (; i + TB <= inner.end; i += TB) convTile<I, NB, TB>(a, block, i, 0, a.kernelFreq);
    if constexpr (TB > 4)
        for (; i + 4 <= inner.end; i += 4) convTile<I, NB, 4>(a, block, i, 0, a.kernelFreq);
    for (; i < inner.end; ++i) convTile<I, NB, 1>(a, block, i, 0, a.kernelFreq);
    for (i = inner.end; i < a.outBins; ++i) edge(i);
}

template <class I, int MaxBlocks, int TB>
void convFrameWith(const ConvFrame& a) {
    const InteriorBins inner = interiorBins(a);
    const int32_t blocks = channelBlocks(a.outChannels);
    for (int32_t block = 0; block < blocks;) {
        if (MaxBlocks >= 2 && blocks - block >= 2) {
            convBlocks<I, (MaxBlocks >= 2 ? 2 : 1), TB>(a, block, inner);
            block += 2;
        } else {
            convBlocks<I, 1, TB>(a, block, inner);
            block += 1;
        }
    }
}

// ---- convolution, depthwise ----

template <class I, int TB, bool Partial>
void depthwiseTile(const ConvFrame& a, int32_t c0, int32_t lanes, int32_t bin0, int32_t jBegin, int32_t jEnd) {
    using V = typename I::Vec;
    const int32_t paddedChannels = blockLanes(a.outChannels);
    const int64_t rowStep = int64_t{a.freqStride} * a.outChannels;
    V acc[TB];
    const V start = a.bias ? I::load(a.bias + c0) : I::zero();
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) acc[b] = start;
    for (int32_t kt = 0; kt < a.kernelTime; ++kt) {
        for (int32_t j = jBegin; j < jEnd; ++j) {
            const V w = I::load(a.weights + (int64_t{kt} * a.kernelFreq + j) * paddedChannels + c0);
            const float* x = a.taps[kt] + int64_t{a.origin + bin0 * a.freqStride + j} * a.outChannels + c0;
#pragma GCC unroll 16
            for (int b = 0; b < TB; ++b) {
                const V xv = Partial ? I::loadFirst(x + b * rowStep, lanes) : I::load(x + b * rowStep);
                acc[b] = I::fma(w, xv, acc[b]);
            }
        }
    }
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) storeLanes<I>(a.output + int64_t{bin0 + b} * a.outChannels + c0, acc[b], lanes);
}

// The same tile for frequency stride 1 and KF taps, all inside the frame: the TB + KF - 1 input rows of a time
// tap are loaded once and every frequency tap takes its rows from registers.
template <class I, int TB, int KF, bool Partial>
void depthwiseWindowTile(const ConvFrame& a, int32_t c0, int32_t lanes, int32_t bin0) {
    using V = typename I::Vec;
    const int32_t paddedChannels = blockLanes(a.outChannels);
    V acc[TB];
    const V start = a.bias ? I::load(a.bias + c0) : I::zero();
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) acc[b] = start;
    for (int32_t kt = 0; kt < a.kernelTime; ++kt) {
        const float* x = a.taps[kt] + int64_t{a.origin + bin0} * a.outChannels + c0;
        V rows[TB + KF - 1];
#pragma GCC unroll 32
        for (int r = 0; r < TB + KF - 1; ++r)
            rows[r] = Partial ? I::loadFirst(x + r * a.outChannels, lanes) : I::load(x + r * a.outChannels);
        const float* w = a.weights + int64_t{kt} * KF * paddedChannels + c0;
#pragma GCC unroll 16
        for (int j = 0; j < KF; ++j) {
            const V wj = I::load(w + j * paddedChannels);
#pragma GCC unroll 16
            for (int b = 0; b < TB; ++b) acc[b] = I::fma(wj, rows[b + j], acc[b]);
        }
    }
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) storeLanes<I>(a.output + int64_t{bin0 + b} * a.outChannels + c0, acc[b], lanes);
}

// Every channel vector of the bins bin0 ... bin0 + TB - 1, so that whole frame rows stream through the cache.
// KF > 0: the register window above, for a whole tile inside the frame at frequency stride 1.
template <class I, int TB, int KF = 0>
void depthwiseBins(const ConvFrame& a, int32_t bin0, int32_t jBegin, int32_t jEnd) {
    int32_t c0 = 0;
    for (; c0 + I::kWidth <= a.outChannels; c0 += I::kWidth) {
        if constexpr (KF > 0) depthwiseWindowTile<I, TB, KF, false>(a, c0, I::kWidth, bin0);
        else depthwiseTile<I, TB, false>(a, c0, I::kWidth, bin0, jBegin, jEnd);
    }
    if (c0 >= a.outChannels) return;
    if constexpr (KF > 0) depthwiseWindowTile<I, TB, KF, true>(a, c0, a.outChannels - c0, bin0);
    else depthwiseTile<I, TB, true>(a, c0, a.outChannels - c0, bin0, jBegin, jEnd);
}

template <class I, int TB>
void depthwiseInteriorTile(const ConvFrame& a, int32_t bin0) {
    if (a.freqStride == 1 && a.kernelFreq == 3) depthwiseBins<I, TB, 3>(a, bin0, 0, 3);
    else if (a.freqStride == 1 && a.kernelFreq == 5) depthwiseBins<I, TB, 5>(a, bin0, 0, 5);
    else depthwiseBins<I, TB>(a, bin0, 0, a.kernelFreq);
}

template <class I, int TB>
void depthwiseConvFrameWith(const ConvFrame& a) {
    const InteriorBins inner = interiorBins(a);
    auto edge = [&](int32_t i) {
        const int32_t o = a.origin + i * a.freqStride;
        const int32_t jBegin = maxOf(0, -o);
        depthwiseBins<I, 1>(a, i, jBegin, maxOf(jBegin, minOf(a.kernelFreq, a.bins - o)));
    };
    for (int32_t i = 0; i < inner.first; ++i) edge(i);
    int32_t i = inner.first;
    for (; i + TB <= inner.end; i += TB) depthwiseInteriorTile<I, TB>(a, i);
    for (; i < inner.end; ++i) depthwiseBins<I, 1>(a, i, 0, a.kernelFreq);
    for (i = inner.end; i < a.outBins; ++i) edge(i);
}

// ---- transposed convolution ----

// The taps of one output phase (output bin modulo the stride): j = first, first + stride, ..., in all count
// of them. Tap index t reaches output bin phase + stride * q from input bin q - firstOffset - t.
struct PhaseTaps {
    int32_t first = 0, count = 0, firstOffset = 0;
};

inline PhaseTaps phaseTaps(const TransposedConvFrame& a, int32_t phase) {
    const int32_t first = floorModulo(phase - a.origin, a.freqStride);
    if (first >= a.kernelFreq) return {};
    return {first, (a.kernelFreq - 1 - first) / a.freqStride + 1, (a.origin + first - phase) / a.freqStride};
}

// Output bins phase + stride * (q0 + b) for b < TB, by NB channel blocks. Every source frame in turn, then tap
// indices tapHigh down to tapLow (the input bins ascending; inside the frame for every bin of the tile), then
// input channel; the bias goes on the finished sum.
template <class I, int NB, int TB>
void transposedTile(const TransposedConvFrame& a, int32_t block, int32_t phase, const PhaseTaps& taps, int32_t q0,
                    int32_t tapLow, int32_t tapHigh) {
    using V = typename I::Vec;
    constexpr int VB = kChannelBlock / I::kWidth;
    constexpr int K = NB * VB;
    V acc[TB][K];
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b)
        #pragma GCC unroll 32
        for (int k = 0; k < K; ++k) acc[b][k] = I::zero();
    const int64_t blockStride = int64_t{a.kernelTime} * a.kernelFreq * a.inChannels * kChannelBlock;
    const float* wBlock = a.weights + block * blockStride;
    for (int32_t source = 0; source < a.sourceCount; ++source) {
        const int32_t kt = a.sourceTaps[source];
        for (int32_t t = tapHigh; t >= tapLow; --t) {
            const int32_t j = taps.first + t * a.freqStride;
            const float* x = a.sources[source] + (q0 - taps.firstOffset - t);
            const float* w = wBlock + (int64_t{kt} * a.kernelFreq + j) * a.inChannels * kChannelBlock;
            addChannelTerms<I, NB, TB>(acc, x, a.bins, w, blockStride, a.inChannels);
        }
    }
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) {
        float* row = a.output + int64_t{phase + a.freqStride * (q0 + b)} * a.outChannels;
        #pragma GCC unroll 32
        for (int k = 0; k < K; ++k) {
            const int32_t c0 = block * kChannelBlock + k * I::kWidth;
            if (c0 >= a.outChannels) continue;
            const V sum = a.bias ? I::add(acc[b][k], I::load(a.bias + c0)) : acc[b][k];
            storeLanes<I>(row + c0, sum, a.outChannels - c0);
        }
    }
}

// Runs tile(q0, tapLow, tapHigh, width) over the output bins of one phase: whole tiles where every tap lies
// inside the frame, single bins with their own taps at the edges, and bins no tap reaches with no taps.
template <int TB, class Tile>
void forPhaseBins(const TransposedConvFrame& a, const PhaseTaps& taps, Tile tile) {
    if (taps.count == 0) {  // the bias alone (or zeros), a whole tile at a time
        int32_t q = 0;
        for (; q + TB <= a.bins; q += TB) tile(q, 0, -1, TB);
        for (; q < a.bins; ++q) tile(q, 0, -1, 1);
        return;
    }
    const int32_t lastOffset = taps.firstOffset + taps.count - 1;
    const int32_t first = minOf(maxOf(0, lastOffset), a.bins);
    const int32_t end = maxOf(first, minOf(a.bins, taps.firstOffset + a.bins));
    auto edge = [&](int32_t q) {
        const int32_t low = maxOf(0, q - a.bins + 1 - taps.firstOffset);
        const int32_t high = minOf(taps.count - 1, q - taps.firstOffset);
        tile(q, low, maxOf(high, low - 1), 1);
    };
    for (int32_t q = 0; q < first; ++q) edge(q);
    int32_t q = first;
    for (; q + TB <= end; q += TB) tile(q, 0, taps.count - 1, TB);
    if constexpr (TB > 4)
        for (; q + 4 <= end; q += 4) tile(q, 0, taps.count - 1, 4);
    for (; q < end; ++q) tile(q, 0, taps.count - 1, 1);
    for (q = end; q < a.bins; ++q) edge(q);
}

template <class I, int NB, int TB>
void transposedBlocks(const TransposedConvFrame& a, int32_t block) {
    for (int32_t phase = 0; phase < a.freqStride; ++phase) {
        const PhaseTaps taps = phaseTaps(a, phase);
        forPhaseBins<TB>(a, taps, [&](int32_t q0, int32_t low, int32_t high, int width) {
            if (width == TB) transposedTile<I, NB, TB>(a, block, phase, taps, q0, low, high);
            else if (width == 4) transposedTile<I, NB, 4>(a, block, phase, taps, q0, low, high);
            else transposedTile<I, NB, 1>(a, block, phase, taps, q0, low, high);
        });
    }
}

template <class I, int MaxBlocks, int TB>
void transposedConvFrameWith(const TransposedConvFrame& a) {
    const int32_t blocks = channelBlocks(a.outChannels);
    for (int32_t block = 0; block < blocks;) {
        if (MaxBlocks >= 2 && blocks - block >= 2) {
            transposedBlocks<I, (MaxBlocks >= 2 ? 2 : 1), TB>(a, block);
            block += 2;
        } else {
            transposedBlocks<I, 1, TB>(a, block);
            block += 1;
        }
    }
}

template <class I, int TB, bool Partial>
void depthwiseTransposedTile(const TransposedConvFrame& a, int32_t c0, int32_t lanes, int32_t phase,
                             const PhaseTaps& taps, int32_t q0, int32_t tapLow, int32_t tapHigh) {
    using V = typename I::Vec;
    const int32_t paddedChannels = blockLanes(a.outChannels);
    V acc[TB];
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) acc[b] = I::zero();
    for (int32_t source = 0; source < a.sourceCount; ++source) {
        const float* w = a.weights + int64_t{a.sourceTaps[source]} * a.kernelFreq * paddedChannels + c0;
        for (int32_t t = tapHigh; t >= tapLow; --t) {
            const int32_t j = taps.first + t * a.freqStride;
            const V wv = I::load(w + int64_t{j} * paddedChannels);
            const float* x = a.sources[source] + int64_t{q0 - taps.firstOffset - t} * a.outChannels + c0;
#pragma GCC unroll 16
            for (int b = 0; b < TB; ++b) {
                const V xv = Partial ? I::loadFirst(x + b * a.outChannels, lanes) : I::load(x + b * a.outChannels);
                acc[b] = I::fma(wv, xv, acc[b]);
            }
        }
    }
    const int64_t rowStep = int64_t{a.freqStride} * a.outChannels;
    float* out = a.output + int64_t{phase + a.freqStride * q0} * a.outChannels + c0;
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) {
        const V sum = a.bias ? I::add(acc[b], I::load(a.bias + c0)) : acc[b];
        storeLanes<I>(out + b * rowStep, sum, lanes);
    }
}

// The same tile for frequency stride 1 and KF taps, all inside the frame: the TB + KF - 1 input rows of a
// source frame are loaded once and every tap takes its rows from registers (tap j from row b + KF - 1 - j).
template <class I, int TB, int KF, bool Partial>
void depthwiseTransposedWindowTile(const TransposedConvFrame& a, int32_t c0, int32_t lanes, int32_t q0) {
    using V = typename I::Vec;
    const int32_t paddedChannels = blockLanes(a.outChannels);
    V acc[TB];
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) acc[b] = I::zero();
    for (int32_t source = 0; source < a.sourceCount; ++source) {
        const float* x = a.sources[source] + int64_t{q0 - a.origin - (KF - 1)} * a.outChannels + c0;
        V rows[TB + KF - 1];
#pragma GCC unroll 32
        for (int r = 0; r < TB + KF - 1; ++r)
            rows[r] = Partial ? I::loadFirst(x + r * a.outChannels, lanes) : I::load(x + r * a.outChannels);
        const float* w = a.weights + int64_t{a.sourceTaps[source]} * KF * paddedChannels + c0;
#pragma GCC unroll 16
        for (int j = KF - 1; j >= 0; --j) {
            const V wj = I::load(w + j * paddedChannels);
#pragma GCC unroll 16
            for (int b = 0; b < TB; ++b) acc[b] = I::fma(wj, rows[b + KF - 1 - j], acc[b]);
        }
    }
    float* out = a.output + int64_t{q0} * a.outChannels + c0;
    #pragma GCC unroll 32
    for (int b = 0; b < TB; ++b) {
        const V sum = a.bias ? I::add(acc[b], I::load(a.bias + c0)) : acc[b];
        storeLanes<I>(out + b * a.outChannels, sum, lanes);
    }
}

// KF > 0: the register window above, for a whole tile inside the frame at frequency stride 1.
template <class I, int TB, int KF = 0>
void depthwiseTransposedBins(const TransposedConvFrame& a, int32_t phase, const PhaseTaps& taps, int32_t q0,
                             int32_t tapLow, int32_t tapHigh) {
    int32_t c0 = 0;
    for (; c0 + I::kWidth <= a.outChannels; c0 += I::kWidth) {
        if constexpr (KF > 0) depthwiseTransposedWindowTile<I, TB, KF, false>(a, c0, I::kWidth, q0);
        else depthwiseTransposedTile<I, TB, false>(a, c0, I::kWidth, phase, taps, q0, tapLow, tapHigh);
    }
    if (c0 >= a.outChannels) return;
    if constexpr (KF > 0) depthwiseTransposedWindowTile<I, TB, KF, true>(a, c0, a.outChannels - c0, q0);
    else depthwiseTransposedTile<I, TB, true>(a, c0, a.outChannels - c0, phase, taps, q0, tapLow, tapHigh);
}

template <class I, int TB>
void depthwiseTransposedInteriorTile(const TransposedConvFrame& a, const PhaseTaps& taps, int32_t q0) {
    if (a.freqStride == 1 && a.kernelFreq == 3) depthwiseTransposedBins<I, TB, 3>(a, 0, taps, q0, 0, 2);
    else if (a.freqStride == 1 && a.kernelFreq == 5) depthwiseTransposedBins<I, TB, 5>(a, 0, taps, q0, 0, 4);
    else depthwiseTransposedBins<I, TB>(a, 0, taps, q0, 0, taps.count - 1);
}

template <class I, int TB>
void depthwiseTransposedConvFrameWith(const TransposedConvFrame& a) {
    for (int32_t phase = 0; phase < a.freqStride; ++phase) {
        const PhaseTaps taps = phaseTaps(a, phase);
        forPhaseBins<TB>(a, taps, [&](int32_t q0, int32_t low, int32_t high, int width) {
            if (width == TB && a.freqStride == 1) depthwiseTransposedInteriorTile<I, TB>(a, taps, q0);
            else if (width == TB) depthwiseTransposedBins<I, TB>(a, phase, taps, q0, low, high);
            else if (width == 4) depthwiseTransposedBins<I, 4>(a, phase, taps, q0, low, high);
            else depthwiseTransposedBins<I, 1>(a, phase, taps, q0, low, high);
        });
    }
}

// ---- separable channel convolution ----

// U vectors from e on (the last `lanes` wide): taps[0] * frames[0], then the other taps in order.
template <class I, int U>
void weightedFrameSumBlock(const float* const* frames, const float* taps, int32_t count, int32_t e, int32_t lanes,
                           float* out) {
    using V = typename I::Vec;
    V acc[U];
    const V first = I::broadcast(taps[0]);
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u) acc[u] = I::mul(first, loadLanes<I>(frames[0] + e + u * I::kWidth, u == U - 1 ? lanes : I::kWidth));
    for (int32_t i = 1; i < count; ++i) {
        const V tap = I::broadcast(taps[i]);
        const float* frame = frames[i] + e;
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u)
            acc[u] = I::fma(tap, loadLanes<I>(frame + u * I::kWidth, u == U - 1 ? lanes : I::kWidth), acc[u]);
    }
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u) storeLanes<I>(out + e + u * I::kWidth, acc[u], u == U - 1 ? lanes : I::kWidth);
}

template <class I>
void weightedFrameSumWith(const float* const* frames, const float* taps, int32_t count, int32_t n, float* out) {
    constexpr int32_t kBlock = 4 * I::kWidth;
    int32_t e = 0;
    for (; e + kBlock <= n; e += kBlock) weightedFrameSumBlock<I, 4>(frames, taps, count, e, I::kWidth, out);
    for (; e < n; e += I::kWidth) weightedFrameSumBlock<I, 1>(frames, taps, count, e, minOf(I::kWidth, n - e), out);
}

// U vectors of the filtered frame from value e on (the last `lanes` wide), every tap inside the frame.
template <class I, int U>
void centredBinBlock(const float* in, const float* taps, int32_t centre, int32_t jFirst, int32_t jEnd, int32_t shift,
                     int32_t e, int32_t lanes, float* out) {
    using V = typename I::Vec;
    V acc[U];
    const V middle = I::broadcast(taps[centre]);
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u)
        acc[u] = I::mul(middle, loadLanes<I>(in + e + u * I::kWidth, u == U - 1 ? lanes : I::kWidth));
    auto addTap = [&](int32_t j) {
        const V tap = I::broadcast(taps[j]);
        const float* source = in + e - (j - centre) * shift;
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u)
            acc[u] = I::fma(tap, loadLanes<I>(source + u * I::kWidth, u == U - 1 ? lanes : I::kWidth), acc[u]);
    };
    for (int32_t j = jFirst; j < centre; ++j) addTap(j);
    for (int32_t j = centre + 1; j < jEnd; ++j) addTap(j);
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u) storeLanes<I>(out + e + u * I::kWidth, acc[u], u == U - 1 ? lanes : I::kWidth);
}

// Values e of a flat [bins][channels] frame: a tap shifted by d bins reads value e - d * channels, present
// when that lies in the same channel inside the frame, that is inside [0, bins * channels).
template <class I>
void centredBinFilterWith(const float* in, const float* taps, int32_t kernelFreq, int32_t bins, int32_t channels,
                          float* out) {
    const int32_t centre = (kernelFreq - 1) / 2;
    const int32_t n = bins * channels;
    const BinFilterSpan span = centredBinFilterSpan(kernelFreq, bins, channels);
    const int32_t jFirst = span.jFirst, jEnd = span.jEnd;
    auto scalar = [&](int32_t e) {
        float acc = taps[centre] * in[e];
        for (int32_t j = jFirst; j < jEnd; ++j) {
            const int32_t source = e - (j - centre) * channels;
            if (j != centre && source >= 0 && source < n) acc = I::fmaScalar(taps[j], in[source], acc);
        }
        out[e] = acc;
    };
    for (int32_t e = 0; e < span.vectorStart; ++e) scalar(e);
    constexpr int32_t kBlock = 4 * I::kWidth;
    int32_t e = span.vectorStart;
    for (; e + kBlock <= span.vectorEnd; e += kBlock)
        centredBinBlock<I, 4>(in, taps, centre, jFirst, jEnd, channels, e, I::kWidth, out);
    for (; e < span.vectorEnd; e += I::kWidth)
        centredBinBlock<I, 1>(in, taps, centre, jFirst, jEnd, channels, e, minOf(I::kWidth, span.vectorEnd - e), out);
    for (e = span.vectorEnd; e < n; ++e) scalar(e);
}

}  // namespace
}  // namespace tarvo::kernels
