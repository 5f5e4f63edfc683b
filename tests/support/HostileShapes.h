#pragma once
// Model files shaped to stress one term of the load-time cost count each (see src/nn/GraphFlow.h and
// src/nn/ModelLimits.h): bursts of tiny frames, flushes down many paths, joins that hold many tiny frames,
// wide one-channel convolutions, long attention history, wide dense layers, and a header whose graph takes
// far wider tensors than the header packs. Every builder takes its sizes, so that a shape is built at the
// hostile size for the refusal tests (tests/nn/HostileShapesTest.cpp) and scaled down until it loads for
// the calibration benchmark (bench/CostCalibrationBench.cpp).
//
// The models read a Magnitude packing of `bins` bins and `channels` audio channels, so the input frames
// are [bins][channels] (one value for 1 x 1), and give frames of the same bins back. Weights are plain
// constants that keep every value finite: a 1x1 convolution or an upsampler passes its input on as it is.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ConvReference.h"
#include "LayerBodies.h"
#include "ModelFileWriter.h"

namespace tarvo::test {

namespace hostile {

enum TypeCode : int { kConv = 2, kTransposedConv = 3, kReLU = 4, kNorm = 7, kConcat = 9, kDense = 14,
                      kSeparableChannelConv = 15, kPreNorm = 16, kSoftplus = 17, kArithmetic = 18,
                      kSelfAttention = 19, kFrequencyRescale = 22 };
inline constexpr int kRmsMode = 1;          // the norm layer's mode code
inline constexpr int kAdd = 2;              // the arithmetic layer's operation code
inline constexpr int kMagnitude = 1;        // the packing code
inline constexpr int kMaxStride = 127;      // strides are int8 fields
inline constexpr int kMaxHeaderBins = 32767;  // bin counts and FFT sizes are int16 fields
inline constexpr double kSampleRate = 48000.0;
inline constexpr int kHop = 128;            // 375 model frames a second

// A file of `layers` at 48 kHz whose header packs magnitudes of `bins` bins of `inChannels` channels in and
// `outChannels` out, at a hop of `hop` samples.
inline ModelFile headerFile(int bins, int inChannels, int outChannels, std::vector<LayerRecord> layers,
                            std::string output, int hop) {
    ModelFile file;
    file.sampleRate = kSampleRate;
    file.numInputChannels = inChannels;
    file.numOutputChannels = outChannels;
    file.inputPacking = {.code = kMagnitude, .count = bins};
    file.outputPacking = {.code = kMagnitude, .count = bins};
    file.fftSize = file.frameSize = std::min(2 * bins, kMaxHeaderBins - 1);
    file.hopSize = hop;
    file.layers = std::move(layers);
    file.outputSource = std::move(output);
    return file;
}

}  // namespace hostile

enum class JoinKind { add, concat };

struct HostileConv {
    int inChannels = 0;   // 0: as many as the frames that reach it have
    int kernelTime = 1;
    int kernelFreq = 1;
    int outChannels = 0;  // 0: as many as the frames that reach it have
    int timeStride = 1;
    int freqStride = 1;
    int delay = 0;
};

// What a layer hands on: frames of bins x channels.
struct HostileNode {
    int bins = 0;
    int channels = 0;
};

// Layers added by name, each knowing the shape of what it reads.
class HostileGraph {
public:
    HostileGraph(int bins, int channels) : bins_(bins), channels_(channels) { nodes_["input"] = {bins, channels}; }

    const HostileNode& node(const std::string& name) const { return nodes_.at(name); }

    std::string conv(const std::string& input, HostileConv step = {}) {
        const HostileNode in = node(input);
        ConvParams p;
        p.kernelTime = step.kernelTime;
        p.kernelFreq = step.kernelFreq;
        p.kernelIn = step.inChannels > 0 ? step.inChannels : in.channels;
        p.outChannels = step.outChannels > 0 ? step.outChannels : in.channels;
        const size_t fanIn = size_t(p.kernelTime) * p.kernelFreq * p.kernelIn;
        p.weights.assign(fanIn * size_t(p.outChannels), 1.0f / float(fanIn));
        p.timeStride = step.timeStride;
        p.freqStride = step.freqStride;
        p.delay = step.delay;
        return append(hostile::kConv, {input}, convLayerBody(p, format_), {in.bins / step.freqStride, p.outChannels});
    }

    // A transposed convolution that repeats every input value over timeStride frames and freqStride bins.
    std::string upsample(const std::string& input, int timeStride, int freqStride = 1) {
        const HostileNode in = node(input);
        TransposedConvParams p;
        p.kernelTime = timeStride;
        p.kernelFreq = freqStride;
        p.kernelOut = p.outChannels = p.inChannels = in.channels;
        p.weights.assign(size_t(timeStride) * freqStride * in.channels * in.channels, 1.0f / float(in.channels));
        p.timeStride = timeStride;
        p.freqStride = freqStride;
        return append(hostile::kTransposedConv, {input}, transposedConvLayerBody(p, format_),
                      {in.bins * freqStride, in.channels});
    }

    std::string relu(const std::string& input) { return append(hostile::kReLU, {input}, {}, node(input)); }
    std::string softplus(const std::string& input) { return append(hostile::kSoftplus, {input}, {}, node(input)); }

    // Every row divided by its level, unit gain, no bias.
    std::string rmsNorm(const std::string& input) {
        const std::vector<float> gain(size_t(node(input).channels), 1.0f);
        return append(hostile::kNorm, {input}, normBody(hostile::kRmsMode, gain, {}, format_), node(input));
    }

    // Frames divided by a level smoothed equally over the last `taps` frames.
    std::string preNorm(const std::string& input, int taps) {
        const std::vector<float> weights(size_t(taps), 1.0f / float(taps));
        return append(hostile::kPreNorm, {input}, preNormBody(weights, format_), node(input));
    }

    // The mean of the last `timeTaps` frames, one frequency tap.
    std::string timeFilter(const std::string& input, int timeTaps) {
        const std::vector<float> time(size_t(timeTaps), 1.0f / float(timeTaps));
        return append(hostile::kSeparableChannelConv, {input}, separableChannelConvBody(time, {1.0f}, format_),
                      node(input));
    }

    // Weights from here on stored as float16.
    void storeFloat16() { format_.storage = Storage::Float16; }

    std::string join(JoinKind kind, const std::vector<std::string>& inputs) {
        HostileNode out = node(inputs.front());
        if (kind == JoinKind::add)
            return append(hostile::kArithmetic, inputs, arithmeticBody(hostile::kAdd), out, true);
        out.channels = 0;
        for (const std::string& input : inputs) out.channels += node(input).channels;
        return append(hostile::kConcat, inputs, {}, out, true);
    }

    // Identity channel mix, no bias; `history` frames weighed equally when not 0. Gives nothing for the
    // first `delay` frames it takes, nor any frame for a delay of -1. Mixes `channels` channels when not 0,
    // whatever the frames that reach it have.
    std::string attention(const std::string& input, int delay, int history = 0, int channels = 0) {
        HostileNode in = node(input);
        if (channels > 0) in.channels = channels;
        SelfAttentionParams p;
        p.bins = in.bins;
        p.channels = in.channels;
        p.mix.assign(size_t(in.channels) * in.channels, 0.0f);
        for (int c = 0; c < in.channels; ++c) p.mix[size_t(c) * in.channels + c] = 1.0f;
        p.bias.assign(size_t(in.bins) * in.channels, 0.0f);
        p.delay = delay;
        if (history > 0) p.history.assign(size_t(history) * in.channels, 1.0f / float(history));
        return append(hostile::kSelfAttention, {input}, selfAttentionBody(p, format_), in);
    }

    // Each output bin one tap on an input bin, of `entries` bins from bin 0; the taps stored as float16.
    std::string oneTapRescale(const std::string& input, int entries) {
        std::vector<RescaleEntry> runs;
        for (int bin = 0; bin < entries; ++bin) runs.push_back({bin, {1.0f}});
        return append(hostile::kFrequencyRescale, {input},
                      frequencyRescaleBody(runs, {.storage = Storage::Float16}), {entries, node(input).channels});
    }

    // `outRows` bins, each the mean of a run of `taps` input bins, the runs spread evenly over the input (whose
    // runs start within an int16 field).
    std::string spreadRescale(const std::string& input, int outRows, int taps) {
        const int64_t inRows = node(input).bins;
        std::vector<RescaleEntry> runs;
        for (int k = 0; k < outRows; ++k) {
            const int64_t first = std::min<int64_t>(int64_t{k} * inRows / outRows, inRows - taps);
            runs.push_back({static_cast<int>(first), std::vector<float>(size_t(taps), 1.0f / float(taps))});
        }
        return append(hostile::kFrequencyRescale, {input}, frequencyRescaleBody(runs, format_),
                      {outRows, node(input).channels});
    }

    // Every output bin the mean of every input bin of its channel; the weights stored as float16.
    std::string dense(const std::string& input) {
        const HostileNode in = node(input);
        const std::vector<float> weights(size_t(in.bins) * in.bins * in.channels, 1.0f / float(in.bins));
        return append(hostile::kDense, {input},
                      denseBody(in.bins, in.channels, weights, {}, {.storage = Storage::Float16}), in);
    }

    // The whole file, its output `output`, which must give frames of the header's bins; a hop of `hop`
    // samples at 48 kHz.
    ModelFile file(const std::string& output, int hop = hostile::kHop) const {
        return hostile::headerFile(bins_, channels_, channels_, layers_, output, hop);
    }

private:
    std::string append(int typeCode, std::vector<std::string> inputs, std::string body, HostileNode out,
                       bool multiInput = false) {
        std::string name = "layer" + std::to_string(layers_.size());
        layers_.push_back({.name = name, .typeCode = typeCode, .inputs = std::move(inputs), .multiInput = multiInput,
                           .body = std::move(body)});
        nodes_[name] = out;
        return name;
    }

    int bins_;
    int channels_;
    BodyFormat format_{};
    std::map<std::string, HostileNode> nodes_;
    std::vector<LayerRecord> layers_;
};

// Flushes that could go down many paths. Frames of one value are upsampled by `upStride` in time into a
// convolution of time stride `convStride`, whose every off-grid frame sends a flush to its consumers: a
// ladder of `rungs` joins (each rung: x -> two ReLUs of x -> their sum, so 2^rungs paths) that ends in a
// transposed convolution of time stride 2, which acts on a flush, then the output. With upStride =
// convStride = s, s - 1 flushes come every push. Walking every path, each would visit about 5 x 2^rungs
// layers; going only where frames are held, it visits the 2 x rungs + 1 of one path when the upsampler
// holds a frame, and none otherwise.
inline ModelFile flushLadder(int upStride, int rungs, int convStride, int hop = hostile::kHop) {
    HostileGraph g(1, 1);
    std::string x = upStride > 1 ? g.upsample("input", upStride) : std::string("input");
    x = g.conv(x, {.timeStride = convStride});
    for (int r = 0; r < rungs; ++r) x = g.join(JoinKind::add, {g.relu(x), g.relu(x)});
    return g.file(g.upsample(x, 2), hop);
}

// Upsamplers that each must know every layer above them: `branches` ReLUs of the input summed, then
// `upsamplers` transposed convolutions of time stride 2 from the sum, their frames going nowhere. Each
// upsampler's walk back takes about 3 x `branches` layers and links.
inline ModelFile upsamplersBelowAWideSum(int branches, int upsamplers) {
    HostileGraph g(1, 1);
    std::vector<std::string> relus;
    for (int b = 0; b < branches; ++b) relus.push_back(g.relu("input"));
    const std::string sum = g.join(JoinKind::add, relus);
    for (int u = 0; u < upsamplers; ++u) g.upsample(sum, 2);
    return g.file(sum);
}

// Bursts of tiny frames: frames of one value upsampled in time by each of `strides` in turn (127, 127,
// 127, 4 make 8.2 million frames a push), through `layers` ReLUs, then convolutions of the same strides
// back down to one frame per model frame.
inline ModelFile upsampledTinyFrames(const std::vector<int>& strides, int layers, int hop = hostile::kHop) {
    HostileGraph g(1, 1);
    std::string x = "input";
    for (int stride : strides) x = g.upsample(x, stride);
    for (int i = 0; i < layers; ++i) x = g.relu(x);
    for (auto stride = strides.rbegin(); stride != strides.rend(); ++stride) x = g.conv(x, {.timeStride = *stride});
    return g.file(x, hop);
}

// A join that holds many tiny frames. A branch goes down in time by each of `downStrides` in turn, through
// `attentionLayers` self-attention layers that each give nothing for their first `delay` frames, and back up
// by the same strides; it joins the input again, whose frames of one value wait for it: delay x
// attentionLayers x the strides' product of them (127 x 127 x 127 x 8, about 16.4 million, for strides 127,
// 127, 8 and one attention layer of delay 127).
// The benchmark's variant, which must load, holds its frames with one stride and a chain of attention layers.
inline ModelFile longHeldJoin(const std::vector<int>& downStrides, int delay, JoinKind join, int attentionLayers = 1,
                              int hop = hostile::kHop) {
    HostileGraph g(1, 1);
    std::string x = "input";
    for (int stride : downStrides) x = g.conv(x, {.timeStride = stride});
    for (int i = 0; i < attentionLayers; ++i) x = g.attention(x, delay);
    for (auto stride = downStrides.rbegin(); stride != downStrides.rend(); ++stride) x = g.upsample(x, *stride);
    const std::string joined = g.join(join, {"input", x});
    return g.file(joined, hop);
}

// Frequency rows: a header of at most 32,767 bins, upsampled in frequency by up to 127 where `rows` asks for
// more. The rows made are at least `rows`.
struct WideRows {
    int headerBins = 1;
    int freqUp = 1;
};

inline WideRows wideRows(int rows) {
    const int freqUp = std::min((rows + hostile::kMaxHeaderBins - 1) / hostile::kMaxHeaderBins, hostile::kMaxStride);
    return {std::min((rows + freqUp - 1) / freqUp, hostile::kMaxHeaderBins), freqUp};
}

// A wide convolution in frequency on frames of one channel: `taps` frequency taps on frames of `rows` rows
// (8,000 taps on 32,767 x 127 = 4.16 million rows at the hostile size), one time tap, into one channel. With
// `outChannels` above 1 the same multiply-adds are spread over that many output channels of taps /
// outChannels taps each (the comparison shape). A stride-127 upsampler in frequency makes the rows from the
// header's bins; a 1x1 convolution of the same frequency stride takes them back to one channel of those bins.
inline ModelFile wideFreqConv(int taps, int rows, int outChannels = 1, int hop = hostile::kHop) {
    const WideRows wide = wideRows(rows);
    HostileGraph g(wide.headerBins, 1);
    std::string x = wide.freqUp > 1 ? g.upsample("input", 1, wide.freqUp) : std::string("input");
    x = g.conv(x, {.kernelFreq = std::max(taps / outChannels, 1), .outChannels = outChannels});
    if (wide.freqUp > 1 || outChannels > 1) x = g.conv(x, {.outChannels = 1, .freqStride = wide.freqUp});
    return g.file(x, hop);
}

// Frames of `rows` rows of one channel (made as wideFreqConv makes them) through `layers` layers that
// `append` adds, then back to the header's bins.
template <typename Append>
ModelFile wideLayers(int rows, int layers, int hop, Append append) {
    const WideRows wide = wideRows(rows);
    HostileGraph g(wide.headerBins, 1);
    std::string x = wide.freqUp > 1 ? g.upsample("input", 1, wide.freqUp) : std::string("input");
    for (int i = 0; i < layers; ++i) x = append(g, x);
    if (wide.freqUp > 1) x = g.conv(x, {.freqStride = wide.freqUp});
    return g.file(x, hop);
}

// Wide frames through `layers` ReLUs.
inline ModelFile wideFrames(int rows, int layers, int hop = hostile::kHop) {
    return wideLayers(rows, layers, hop, [](HostileGraph& g, const std::string& x) { return g.relu(x); });
}

// Frames of `bins` x `channels` made by a 1x1 convolution, through `layers` ReLUs, then back to one channel:
// wide frames with no upsampler in the way.
inline ModelFile wideChannelFrames(int bins, int channels, int layers, int hop = hostile::kHop) {
    HostileGraph g(bins, 1);
    std::string x = g.conv("input", {.outChannels = channels});
    for (int i = 0; i < layers; ++i) x = g.relu(x);
    return g.file(g.conv(x, {.outChannels = 1}), hop);
}

// Self-attention weighing a history of `history` frames of bins x channels (1,000 frames of 1,024 x 64 at
// the hostile size: 65.5 million floats of history read every frame), at a hop of `hop` samples (32: 1,500
// frames a second).
inline ModelFile longAttentionHistory(int history, int channels, int bins, int hop = 32) {
    HostileGraph g(bins, channels);
    return g.file(g.attention("input", 0, history), hop);
}

// A dense layer across `bins` bins of `channels` channels: bins x bins x channels weights, each read once a
// frame (2,048 bins: 4.2 million weights), at a hop of `hop` samples.
inline ModelFile wideDense(int bins, int channels = 1, int hop = hostile::kHop) {
    HostileGraph g(bins, channels);
    return g.file(g.dense("input"), hop);
}

// Wide frames through `layers` RMS norms, each four vector calls a row.
inline ModelFile wideNorms(int rows, int layers, int hop = hostile::kHop) {
    return wideLayers(rows, layers, hop, [](HostileGraph& g, const std::string& x) { return g.rmsNorm(x); });
}

// Wide frames through `layers` softplus layers, an exp and a log a value each.
inline ModelFile wideSoftplus(int rows, int layers, int hop = hostile::kHop) {
    return wideLayers(rows, layers, hop, [](HostileGraph& g, const std::string& x) { return g.softplus(x); });
}

// A level smoothed over `taps` frames of one value: every frame reads all the weights and the ring of levels.
inline ModelFile longPreNorm(int taps, int hop) {
    HostileGraph g(1, 1);
    return g.file(g.preNorm("input", taps), hop);
}

// A filter of `timeTaps` time taps on frames of `bins` x 1: every frame reads the whole ring of frames.
inline ModelFile longTimeFilter(int timeTaps, int bins, int hop) {
    HostileGraph g(bins, 1);
    return g.file(g.timeFilter("input", timeTaps), hop);
}

// `branches` convolutions of frequency stride `stride`, each laying out again by phase frames of
// headerBins x stride rows of one channel (made by a frequency upsampler), summed.
inline ModelFile phaseSplitConvs(int headerBins, int stride, int branches, int hop = hostile::kHop) {
    HostileGraph g(headerBins, 1);
    const std::string wide = g.upsample("input", 1, stride);
    std::vector<std::string> convs;
    for (int i = 0; i < branches; ++i) convs.push_back(g.conv(wide, {.freqStride = stride}));
    return g.file(g.join(JoinKind::add, convs), hop);
}

// `layers` convolutions of `taps` frequency taps into one channel, their weights stored as float16: small in
// the file, 16 times as many floats once padded to channel blocks. At a long hop only their memory tells.
inline ModelFile widePackedConvs(int taps, int layers, int hop = 4096) {
    HostileGraph g(1, 1);
    g.storeFloat16();
    std::string x = "input";
    for (int i = 0; i < layers; ++i) x = g.conv(x, {.kernelFreq = taps});
    return g.file(x, hop);
}

// A header of one bin of one channel, whose graph takes frames of any number of rows of one column: ten
// upsamplers of time stride 2 (1,024 frames a push), a ReLU, and ten convolutions of time stride 2 back
// down. Pushed on the tensor road as [1, 2^20, 1], it would make 1,024 frames of 2^20 values, 2^30 floats,
// in one push, where the load counted frames of one value.
inline ModelFile tensorRoadWideHeader() {
    constexpr int kSteps = 10;
    HostileGraph g(1, 1);
    std::string x = "input";
    for (int i = 0; i < kSteps; ++i) x = g.upsample(x, 2);
    x = g.relu(x);
    for (int i = 0; i < kSteps; ++i) x = g.conv(x, {.timeStride = 2});
    return g.file(x);
}

// Layers no frame reaches, and the floats of their records. Frames pass through a ReLU from input to
// output; beside it a self-attention layer of delay -1 takes them and hands none on, and below it hang
// `convs` 1x1 convolutions of `inChannels` input channels into one channel, a pre-norm smoothing over
// `preNormTaps` frames and an attention layer mixing `mixChannels` channels. Their records are all they may
// hold: packed, each convolution's weights take 16 times its record (one output channel padded to a channel
// block), the pre-norm's ring as many floats as its taps, the attention layer's packed mix about as many as
// its mix. Without the branch the same model holds what the reached layers hold.
struct UnreachedBranchModel {
    ModelFile file;
    int64_t unreachedRecordFloats = 0;
};

inline UnreachedBranchModel unreachedBranch(bool withBranch, int inChannels = 1 << 16, int convs = 4,
                                            int preNormTaps = 1 << 20, int mixChannels = 1024) {
    HostileGraph g(64, 1);
    const std::string output = g.relu("input");
    const std::string silent = g.attention("input", -1);
    if (!withBranch) return {g.file(output), 0};
    for (int i = 0; i < convs; ++i) g.conv(silent, {.inChannels = inChannels, .outChannels = 1});
    g.preNorm(silent, preNormTaps);
    g.attention(silent, 0, 0, mixChannels);
    const int64_t mix = int64_t{mixChannels} * mixChannels + int64_t{g.node(silent).bins} * mixChannels;
    return {g.file(output), int64_t{convs} * inChannels + preNormTaps + mix};
}

// ---- Record floods: files whose records are small for what reading them builds, each must load or be
// refused within the memory bound, in time linear in the file. ----

// `count` joins of no input, 12-byte records of 4-character names: each makes a layer object, a map entry and
// a place in the graph, some 50 times the bytes of its record.
inline ModelFile emptyJoins(int count) {
    std::vector<LayerRecord> layers;
    layers.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        std::string name(4, 'a');
        for (int i = 0, rest = k; i < 4; ++i, rest /= 62)
            name[static_cast<size_t>(i)] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[rest % 62];
        layers.push_back({.name = std::move(name), .typeCode = hostile::kConcat, .multiInput = true});
    }
    return hostile::headerFile(1, 1, 1, std::move(layers), "input", hostile::kHop);
}

// A chain of `layers` frequency rescales on frames of `bins` bins, each of `bins` one-tap entries stored as
// float16: ten bytes of the file an entry (30 layers of 32,767 entries: 9.8 MB).
inline ModelFile oneTapRescales(int layers, int bins) {
    HostileGraph g(bins, 1);
    std::string x = "input";
    for (int i = 0; i < layers; ++i) x = g.oneTapRescale(x, bins);
    return g.file(x);
}

// `sources` ReLUs of the input and `concats` concatenations that each name all of them, their frames going
// nowhere (24 naming 32,767: 11.6 MB).
inline ModelFile concatsOfTheSameLayers(int sources, int concats) {
    HostileGraph g(1, 1);
    std::vector<std::string> relus;
    for (int i = 0; i < sources; ++i) relus.push_back(g.relu("input"));
    for (int i = 0; i < concats; ++i) g.join(JoinKind::concat, relus);
    return g.file("input");
}

// ---- Processor shapes: files whose own frames cost next to nothing, but whose sizes make the processor's
// stages (transforms, windows, unpacking, shaping and mixing of every bus) cost past the bounds. ----

// A header of one bin of one channel, FFT and frame of `fft` samples at a hop of `hop` samples at `rate`:
// with `busses` 1 no layers, else a 1x1 convolution into that many channels, one bus each. A processor at
// 2^k times the header's rate runs every stage at an FFT size 2^k times the header's, as many frames a
// second as the header makes.
inline ModelFile bareProcessorHeader(int fft, int hop, double rate, int busses = 1) {
    HostileGraph g(1, 1);
    const std::string output = busses > 1 ? g.conv("input", {.outChannels = busses}) : std::string("input");
    ModelFile file = g.file(output, hop);
    file.sampleRate = rate;
    file.fftSize = file.frameSize = fft;
    file.outputCount = busses;
    file.outputNames.clear();
    for (int k = 0; k < busses; ++k) file.outputNames.push_back("Bus " + std::to_string(k));
    file.outputNames.push_back("Residual");
    return file;
}

// ---- Working sets: layers that each read less than a core's caches hold, whose frame together reads far
// past the last-level cache, so that every read comes from memory. ----

// `layers` pre-norms in series on frames of one value, smoothing over 2^13, 2^14 and 2^15 frames in turn:
// each reads its weights and its ring of levels, 64 to 256 KB, every frame. 1,000 of them read 153 MB a
// frame; at a hop of 4 (12,000 frames a second) that is some 90 CPU-seconds per second of audio.
inline ModelFile preNormChain(int layers, int hop, int firstTapsLog2 = 13, int lastTapsLog2 = 15) {
    HostileGraph g(1, 1);
    std::string x = "input";
    const int spread = lastTapsLog2 - firstTapsLog2 + 1;
    for (int i = 0; i < layers; ++i) x = g.preNorm(x, 1 << (firstTapsLog2 + i % spread));
    return g.file(x, hop);
}

// `layers` 1x1 convolutions of `channels` channels on frames of one bin: 248 channels make 246 KB of
// weights each, 500 of them 123 MB read every frame (some 80 CPU-seconds per second of audio at a hop of 4).
inline ModelFile oneBinConvChain(int layers, int channels, int hop) {
    HostileGraph g(1, 1);
    std::string x = g.conv("input", {.outChannels = channels});
    for (int i = 0; i < layers; ++i) x = g.conv(x);
    return g.file(g.conv(x, {.outChannels = 1}), hop);
}

// Self-attention mixing `channels` channels on frames of one bin, whose frames come in bursts of the product
// of `upStrides` from upsamplers in time and go back down by convolutions of the same strides. 4,096
// channels pack a mix of 64 MB, read whole for every frame: 48,000 frames a second alone at a hop of 1
// (some 100 CPU-seconds per second of audio), 1,536 a push behind strides of 32 and 48 (some 3 to 4 seconds
// a push, 40 CPU-seconds per second at a hop of 4,096).
inline ModelFile oneBinAttention(int channels, const std::vector<int>& upStrides, int hop) {
    HostileGraph g(1, 1);
    std::string x = "input";
    for (int stride : upStrides) x = g.upsample(x, stride);
    x = g.conv(g.attention(g.conv(x, {.outChannels = channels}), 0), {.outChannels = 1});
    for (auto stride = upStrides.rbegin(); stride != upStrides.rend(); ++stride) x = g.conv(x, {.timeStride = *stride});
    return g.file(x, hop);
}

// `layers` frequency rescales, each taking `bins` bins of runs of `taps` rows spread over a frame of
// `bins` x `freqUp` rows of `channels` channels (rows made by a frequency upsampler, channels by a 1x1
// convolution), summed and brought back to one channel. Every tap reads a row of `channels` values from a
// frame far past the caches: 256 x 127 rows of 1,536 channels make 200 MB, 50 layers of 32 taps a row read
// 2.5 GB of it a frame, some 40 CPU-seconds per second of audio at a hop of 256.
inline ModelFile wideRowRescales(int bins, int freqUp, int channels, int layers, int taps, int hop) {
    HostileGraph g(bins, 1);
    const std::string wide = g.conv(g.upsample("input", 1, freqUp), {.outChannels = channels});
    std::vector<std::string> rescaled;
    for (int i = 0; i < layers; ++i) rescaled.push_back(g.spreadRescale(wide, bins, taps));
    const std::string sum = layers > 1 ? g.join(JoinKind::add, rescaled) : rescaled.front();
    return g.file(g.conv(sum, {.outChannels = 1}), hop);
}

// ---- Fan-outs that flushes pass by: many consumers of a layer that sends flushes, none of which can hold
// a frame for one. ----

// A convolution of time stride `stride` on frames of one value, whose every off-grid frame sends a flush, into
// `consumers` ReLUs whose frames go nowhere and last an upsampler of the same stride to the output, which holds
// the frames the flushes release. A flush that looked at every consumer would look at each ReLU stride - 1
// times for every frame the ReLUs take; the work counted for the flushes is that of the one path down to the
// upsampler.
// A strided convolution's flushes into `width` ReLUs summed before an upsampler: every ReLU leads to the
// upsampler, so each flush looks at all of them, and the one that releases a frame passes one of them.
inline ModelFile flushFanIn(int stride, int width, int hop = hostile::kHop) {
    HostileGraph g(1, 1);
    const std::string x = g.conv("input", {.timeStride = stride});
    std::vector<std::string> relus;
    for (int i = 0; i < width; ++i) relus.push_back(g.relu(x));
    return g.file(g.upsample(g.join(JoinKind::add, relus), stride), hop);
}

inline ModelFile flushFanOut(int stride, int consumers, int hop = hostile::kHop) {
    HostileGraph g(1, 1);
    const std::string x = g.conv("input", {.timeStride = stride});
    for (int i = 0; i < consumers; ++i) g.relu(x);
    return g.file(g.upsample(x, stride), hop);
}

}  // namespace tarvo::test
