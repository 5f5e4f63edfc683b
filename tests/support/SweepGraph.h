#pragma once
// A builder of model files over every layer kind, for the calibration benchmark's sweep and random graphs:
// layers are added by name, each knowing the rows, channels and frame rate of what it reads. Any frame
// shape is reachable from the header: rows past a header's bin field come from an upsampler in frequency,
// channels past its channel field from a 1x1 convolution. The file's output brings the last frames back
// to the header's rows (and to one channel when they are wide), so any shape can end a model. Weights are
// small deterministic values scaled by fan-in, so activations stay finite through stacks.

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AllLayersModel.h"
#include "FamilyGraph.h"
#include "HostileShapes.h"
#include "LayerBodies.h"
#include "ModelFileWriter.h"

namespace tarvo::test {

// Frames per model frame, in lowest terms.
struct SweepRate {
    int64_t num = 1;
    int64_t den = 1;

    SweepRate times(int64_t up, int64_t down) const {
        const int64_t n = num * up, d = den * down, common = std::gcd(n, d);
        return {n / common, d / common};
    }
    bool operator==(const SweepRate&) const = default;
};

// What a layer hands on: frames of rows x channels, at `rate`.
struct SweepNode {
    int rows = 0;
    int channels = 0;
    SweepRate rate;
};

struct SweepConv {
    int kernelTime = 1;
    int kernelFreq = 1;
    int outChannels = 0;  // 0: as many as come in
    int timeStride = 1;
    int freqStride = 1;
    int dilation = 1;
    int delay = 0;
    bool depthwise = false;  // a kernel of one input channel
};

class SweepGraph {
public:
    static constexpr int kMaxHeaderChannels = 127;  // an int8 field
    static constexpr int kMaxOutputChannels = 16;   // wider results are mixed down before they are unpacked

    // A header of `rows` bins and `channels` audio channels where the fields hold them; otherwise a header
    // of one channel whose rows are made wide and channels many by the first layers. input() names the
    // frames of (at least) that shape.
    SweepGraph(int rows, int channels) {
        const bool direct = rows <= hostile::kMaxHeaderBins && channels <= kMaxHeaderChannels;
        const WideRows wide = direct ? WideRows{rows, 1} : wideRows(rows);
        headerRows_ = wide.headerBins;
        headerChannels_ = direct ? channels : 1;
        nodes_["input"] = {headerRows_, headerChannels_, {}};
        input_ = "input";
        if (wide.freqUp > 1) input_ = transposedConv(input_, {.kernelFreq = wide.freqUp, .freqStride = wide.freqUp});
        if (node(input_).channels != channels) input_ = conv(input_, {.outChannels = channels});
    }

    const std::string& input() const { return input_; }
    const SweepNode& node(const std::string& name) const { return nodes_.at(name); }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& [name, node] : nodes_) all.push_back(name);
        return all;
    }

    std::string conv(const std::string& in, SweepConv s) {
        const SweepNode x = node(in);
        ConvParams p;
        p.kernelTime = s.kernelTime;
        p.kernelFreq = s.kernelFreq;
        p.kernelIn = s.depthwise ? 1 : x.channels;
        p.outChannels = s.outChannels > 0 ? s.outChannels : x.channels;
        const double fanIn = double(p.kernelTime) * p.kernelFreq * p.kernelIn;
        p.weights = weights(size_t(fanIn) * size_t(p.outChannels), fanIn);
        p.bias = weights(size_t(p.outChannels), 64.0);
        p.timeStride = s.timeStride;
        p.freqStride = s.freqStride;
        p.dilation = s.dilation;
        p.delay = s.delay;
        const SweepNode out{x.rows / s.freqStride, p.outChannels, x.rate.times(1, s.timeStride)};
        return append(all_layers::kConv, {in}, convLayerBody(p, {}), out);
    }

    std::string transposedConv(const std::string& in, SweepConv s) {
        const SweepNode x = node(in);
        TransposedConvParams p;
        p.kernelTime = s.kernelTime;
        p.kernelFreq = s.kernelFreq;
        p.kernelOut = p.outChannels = s.outChannels > 0 ? s.outChannels : x.channels;
        p.inChannels = x.channels;
        const size_t count = size_t(p.kernelTime) * p.kernelFreq * p.kernelOut * p.inChannels;
        p.weights = weights(count, double(x.channels));
        p.bias = weights(size_t(p.outChannels), 64.0);
        p.timeStride = s.timeStride;
        p.freqStride = s.freqStride;
        p.delay = s.delay;
        const SweepNode out{x.rows * s.freqStride, p.outChannels, x.rate.times(s.timeStride, 1)};
        return append(all_layers::kTransposedConv, {in}, transposedConvLayerBody(p, {}), out);
    }

    std::string dense(const std::string& in) {
        const SweepNode x = node(in);
        const std::vector<float> w = weights(size_t(x.rows) * x.rows * x.channels, x.rows);
        const std::vector<float> bias = weights(size_t(x.rows) * x.channels, 64.0);
        return append(all_layers::kDense, {in}, denseBody(x.rows, x.channels, w, bias, {}), x);
    }

    // `outRows` rows (an int16 field, as is each run's first row), each a run of `taps` input rows spread
    // evenly over the input.
    std::string frequencyRescale(const std::string& in, int outRows, int taps) {
        SweepNode x = node(in);
        taps = std::clamp(taps, 1, x.rows);
        std::vector<RescaleEntry> entries;
        for (int k = 0; k < outRows; ++k) {
            const int64_t first = int64_t{k} * x.rows / outRows;
            entries.push_back({static_cast<int>(std::min<int64_t>(first, x.rows - taps)), weights(size_t(taps), taps)});
        }
        x.rows = outRows;
        return append(all_layers::kFrequencyRescale, {in}, frequencyRescaleBody(entries, {}), x);
    }

    std::string attention(const std::string& in, int delay, int history) {
        const SweepNode x = node(in);
        SelfAttentionParams p;
        p.bins = x.rows;
        p.channels = x.channels;
        p.mix = weights(size_t(x.channels) * x.channels, x.channels);
        p.bias = weights(size_t(x.rows) * x.channels, 64.0);
        p.delay = delay;
        if (history > 0) p.history = weights(size_t(history) * x.channels, history);
        return append(all_layers::kSelfAttention, {in}, selfAttentionBody(p, {}), x);
    }

    std::string separableChannelConv(const std::string& in, int kernelTime, int kernelFreq) {
        const std::string body = separableChannelConvBody(weights(size_t(kernelTime), kernelTime),
                                                          weights(size_t(kernelFreq), kernelFreq), {});
        return append(all_layers::kSeparableChannelConv, {in}, body, node(in));
    }

    std::string norm(const std::string& in, int mode) {
        const size_t channels = size_t(node(in).channels);
        return append(all_layers::kNorm, {in}, normBody(mode, weights(channels, 1.0), weights(channels, 64.0), {}),
                      node(in));
    }

    std::string preNorm(const std::string& in, int taps) {
        return append(all_layers::kPreNorm, {in}, preNormBody(weights(size_t(taps), taps), {}), node(in));
    }

    std::string arPreNorm(const std::string& in) {
        return append(all_layers::kARPreNorm, {in}, arPreNormBody(0.3f, 0.9f, 1e-3f), node(in));
    }

    std::string leakyReLU(const std::string& in) {
        return append(all_layers::kLeakyReLU, {in}, leakyReLUBody(0.1f), node(in));
    }

    // ReLU, ELU, Sigmoid, HardSigmoid or Softplus: a record without a body.
    std::string activation(const std::string& in, int typeCode) { return append(typeCode, {in}, {}, node(in)); }

    // The inputs share their shape and rate.
    std::string arithmetic(const std::vector<std::string>& inputs, int operation) {
        for (const std::string& in : inputs) require(alike(node(in), node(inputs.front()), true), "unlike operands");
        return append(all_layers::kArithmetic, inputs, arithmeticBody(operation), node(inputs.front()), true);
    }

    // The inputs share their rows and rate.
    std::string concat(const std::vector<std::string>& inputs) {
        SweepNode out = node(inputs.front());
        out.channels = 0;
        for (const std::string& in : inputs) {
            require(alike(node(in), node(inputs.front()), false), "unlike concatenated frames");
            out.channels += node(in).channels;
        }
        return append(all_layers::kConcat, inputs, {}, out, true);
    }

    // Floats of the tensors in the layer's record (its weights, biases, histories and taps).
    int64_t recordFloats(const std::string& name) const {
        const auto found = recordFloats_.find(name);
        return found == recordFloats_.end() ? 0 : found->second;
    }

    static bool alike(const SweepNode& a, const SweepNode& b, bool sameChannels) {
        return a.rows == b.rows && a.rate == b.rate && (!sameChannels || a.channels == b.channels);
    }

    // The whole file, its output `output` brought back to the header's rows, at a hop of `hop` samples at
    // 48 kHz.
    ModelFile file(const std::string& output, int hop = hostile::kHop) {
        const std::string last = toHeaderRows(output);
        return hostile::headerFile(headerRows_, headerChannels_, node(last).channels, layers_, last, hop);
    }

private:
    static void require(bool condition, const char* what) {
        if (!condition) throw std::logic_error(std::string("SweepGraph: ") + what);
    }

    std::string toHeaderRows(std::string x) {
        const SweepNode out = node(x);
        const int channels = out.channels > kMaxOutputChannels ? 1 : 0;
        if (out.rows > headerRows_ && out.rows % headerRows_ == 0 && out.rows / headerRows_ <= hostile::kMaxStride)
            return conv(x, {.outChannels = channels, .freqStride = out.rows / headerRows_});
        if (out.rows != headerRows_) x = frequencyRescale(x, headerRows_, 1);
        return channels > 0 ? conv(x, {.outChannels = channels}) : x;
    }

    std::string append(int typeCode, std::vector<std::string> inputs, std::string body, SweepNode out,
                       bool multiInput = false) {
        std::string name = "layer" + std::to_string(layers_.size());
        layers_.push_back({.name = name, .typeCode = typeCode, .inputs = std::move(inputs), .multiInput = multiInput,
                           .body = std::move(body)});
        nodes_[name] = out;
        recordFloats_[name] = pendingFloats_;
        pendingFloats_ = 0;
        return name;
    }

    // Every tensor of a record comes from here, before the record is appended.
    std::vector<float> weights(size_t count, double fanIn) {
        pendingFloats_ += static_cast<int64_t>(count);
        return family::scaledValues(count, seed_++, fanIn);
    }

    int headerRows_ = 1;
    int headerChannels_ = 1;
    std::string input_;
    std::map<std::string, SweepNode> nodes_;
    std::vector<LayerRecord> layers_;
    std::map<std::string, int64_t> recordFloats_;
    int64_t pendingFloats_ = 0;
    uint32_t seed_ = 5;
};

}  // namespace tarvo::test
