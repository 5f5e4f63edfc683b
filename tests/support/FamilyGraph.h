#pragma once
// A builder of mask models shaped like the networks hosts ship: layers are added by name, each knowing the
// bins, channels and frame rate of what it reads, so a family's builder says only how the layers connect.
// Every model takes two audio channels as real and imaginary parts of `bins` bins at 44.1 kHz, with an FFT
// of twice the bins, a frame of the FFT size and a hop of a quarter of it, and gives a sigmoid mask per stem
// and channel. Weights are small deterministic values scaled by fan-in, so activations stay finite. Shapes
// that do not fit (a join of unlike frames, logits that are no mask) are a mistake in a family's builder and
// throw std::logic_error, so a model that fails to load or stream fails for what it is.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ConvReference.h"
#include "LayerBodies.h"
#include "ModelFileWriter.h"
#include "RandomValues.h"

namespace tarvo::test {

namespace family {

enum TypeCode : int { kConv = 2, kTransposedConv = 3, kReLU = 4, kSigmoid = 6, kConcat = 9, kDense = 14,
                      kSeparableChannelConv = 15, kPreNorm = 16, kArithmetic = 18, kSelfAttention = 19 };
inline constexpr int kMultiply = 0, kAdd = 2;  // the arithmetic layer's operation codes
inline constexpr int kAudioChannels = 2;
inline constexpr double kSampleRate = 44100.0;
inline constexpr int32_t kVersion = 4106;

inline std::vector<float> scaledValues(size_t count, uint32_t seed, double fanIn) {
    std::vector<float> values = congruentialValues(count, seed);
    const float scale = static_cast<float>(1.5 / std::sqrt(fanIn));
    for (float& v : values) v *= scale;
    return values;
}

}  // namespace family

// One mask per stem and audio channel.
inline int maskChannels(int outputs) { return outputs * family::kAudioChannels; }

struct FamilyModel {
    ModelFile file;
    double multiplyAdds = 0.0;  // per model input frame, counting taps that fall outside the frame
};

struct ConvStep {
    int kernelTime = 3;
    int kernelFreq = 3;
    int freqStride = 1;
    int timeStride = 1;
    int delay = 0;
    int dilation = 1;        // frames between time taps
    bool depthwise = false;  // a kernel of one input channel, each frame channel feeding its own outputs
};

// What a layer hands on: frames of bins x channels, `rate` of them per model input frame.
struct FamilyNode {
    int bins = 0;
    int channels = 0;
    double rate = 1.0;
};

class FamilyGraph {
public:
    explicit FamilyGraph(int bins) : bins_(bins) {
        nodes_["input"] = {bins, 2 * family::kAudioChannels, 1.0};
    }

    const FamilyNode& node(const std::string& name) const { return nodes_.at(name); }

    std::string conv(const std::string& input, int channels, ConvStep step = {}) {
        const FamilyNode in = node(input);
        require(!step.depthwise || channels % in.channels == 0, "depthwise outputs not a multiple of the channels");
        require(in.bins % step.freqStride == 0, "bins that the frequency stride does not divide");
        requireBytes(step);
        ConvParams p;
        p.kernelTime = step.kernelTime;
        p.kernelFreq = step.kernelFreq;
        p.kernelIn = step.depthwise ? 1 : in.channels;
        p.outChannels = channels;
        const double fanIn = double(step.kernelTime) * step.kernelFreq * p.kernelIn;
        p.weights = weights(size_t(fanIn) * channels, fanIn);
        p.bias = weights(size_t(channels), 64.0);
        p.timeStride = step.timeStride;
        p.freqStride = step.freqStride;
        p.dilation = step.dilation;
        p.delay = step.delay;
        const FamilyNode out{in.bins / step.freqStride, channels, in.rate / step.timeStride};
        multiplyAdds_ += fanIn * out.bins * channels * out.rate;
        return append(family::kConv, {input}, convLayerBody(p, {.version = family::kVersion}), out);
    }

    std::string transposedConv(const std::string& input, int channels, ConvStep step = {}) {
        const FamilyNode in = node(input);
        require(!step.depthwise && step.dilation == 1, "a transposed convolution is neither depthwise nor dilated");
        requireBytes(step);
        TransposedConvParams p;
        p.kernelTime = step.kernelTime;
        p.kernelFreq = step.kernelFreq;
        p.kernelOut = p.outChannels = channels;
        p.inChannels = in.channels;
        const auto taps = [](int kernel, int stride) { return double((kernel + stride - 1) / stride); };
        const size_t count = size_t(step.kernelTime) * step.kernelFreq * in.channels * channels;
        p.weights = weights(count, taps(step.kernelTime, step.timeStride) * taps(step.kernelFreq, step.freqStride) *
                                       in.channels);
        p.bias = weights(size_t(channels), 64.0);
        p.timeStride = step.timeStride;
        p.freqStride = step.freqStride;
        p.delay = step.delay;
        multiplyAdds_ += double(count) * in.bins * in.rate;  // every input value meets every tap
        const FamilyNode out{in.bins * step.freqStride, channels, in.rate * step.timeStride};
        return append(family::kTransposedConv, {input}, transposedConvLayerBody(p, {.version = family::kVersion}), out);
    }

    // One filter over time, then one over frequency, for every bin and channel alike.
    std::string separableChannelConv(const std::string& input, int kernelTime, int kernelFreq) {
        const FamilyNode in = node(input);
        const std::string body = separableChannelConvBody(weights(size_t(kernelTime), kernelTime),
                                                          weights(size_t(kernelFreq), kernelFreq),
                                                          {.version = family::kVersion});
        multiplyAdds_ += double(in.bins) * in.channels * (kernelTime + kernelFreq) * in.rate;
        return append(family::kSeparableChannelConv, {input}, body, in);
    }

    std::string relu(const std::string& input) { return append(family::kReLU, {input}, {}, node(input)); }
    std::string sigmoid(const std::string& input) { return append(family::kSigmoid, {input}, {}, node(input)); }

    // Channels side by side; the inputs agree in bins and rate.
    std::string concat(const std::vector<std::string>& inputs) {
        FamilyNode out = node(inputs.front());
        out.channels = 0;
        for (const std::string& input : inputs) {
            requireAlike(node(input), out, false);
            out.channels += node(input).channels;
        }
        return append(family::kConcat, inputs, {}, out, true);
    }

    std::string add(const std::vector<std::string>& inputs) {
        for (const std::string& input : inputs) requireAlike(node(input), node(inputs.front()), true);
        return append(family::kArithmetic, inputs, arithmeticBody(family::kAdd), node(inputs.front()), true);
    }

    // Value by value: a gate's frames times what they gate.
    std::string multiply(const std::vector<std::string>& inputs) {
        for (const std::string& input : inputs) requireAlike(node(input), node(inputs.front()), true);
        return append(family::kArithmetic, inputs, arithmeticBody(family::kMultiply), node(inputs.front()), true);
    }

    // Gives nothing for the first `delay` frames it takes.
    std::string attention(const std::string& input, int delay, int history) {
        require(delay <= kByteField, "a delay past its byte field");
        const FamilyNode in = node(input);
        SelfAttentionParams p;
        p.bins = in.bins;
        p.channels = in.channels;
        p.mix = weights(size_t(in.channels) * in.channels, in.channels);
        p.bias = weights(size_t(in.bins) * in.channels, 64.0);
        p.delay = delay;
        p.history = weights(size_t(history) * in.channels, history);
        multiplyAdds_ += double(in.bins) * in.channels * (in.channels + history) * in.rate;
        return append(family::kSelfAttention, {input}, selfAttentionBody(p, {.version = family::kVersion}), in);
    }

    // Divides every frame by a level smoothed over its last `taps` frames.
    std::string preNorm(const std::string& input, int taps) {
        const std::vector<float> levels(size_t(taps), 1.0f / float(taps));
        return append(family::kPreNorm, {input}, preNormBody(levels, {.version = family::kVersion}), node(input));
    }

    // Mixes the bins of every channel on its own: bins x bins weights a channel, stored as float16 as
    // shipped models of this size store them.
    std::string dense(const std::string& input) {
        const FamilyNode in = node(input);
        const size_t count = size_t(in.bins) * in.bins * in.channels;
        const std::vector<float> w = weights(count, in.bins);
        const std::vector<float> b = weights(size_t(in.bins) * in.channels, 64.0);
        multiplyAdds_ += double(count) * in.rate;
        return append(family::kDense, {input},
                      denseBody(in.bins, in.channels, w, b, {.version = family::kVersion, .storage = Storage::Float16}),
                      in);
    }

    // The whole file, its output the sigmoid of `logits`, which holds a channel per stem and audio channel.
    FamilyModel maskModel(const std::string& logits, int outputs = 1) {
        require(node(logits).bins == bins_ && node(logits).channels == maskChannels(outputs),
                "logits that are not a mask per bin, stem and audio channel");
        ModelFile file;
        file.version = family::kVersion;
        file.sampleRate = family::kSampleRate;
        file.numInputChannels = file.numOutputChannels = family::kAudioChannels;
        file.inputPacking = {.code = 4, .count = bins_};
        file.outputPacking = {.code = 1, .count = bins_};
        file.outputCount = outputs;
        file.outputNames.clear();
        for (int k = 0; k < outputs; ++k) file.outputNames.push_back("Stem " + std::to_string(k + 1));
        file.outputNames.push_back("Residual");
        file.fftSize = file.frameSize = 2 * bins_;
        file.hopSize = file.fftSize / 4;
        file.outputSource = sigmoid(logits);
        file.layers = layers_;
        return {std::move(file), multiplyAdds_};
    }

private:
    static constexpr int kByteField = 127;

    static void require(bool condition, const char* what) {
        if (!condition) throw std::logic_error(std::string("FamilyGraph: ") + what);
    }

    // Strides, dilation and delay are written as signed bytes.
    static void requireBytes(const ConvStep& step) {
        const bool fit = std::max({step.timeStride, step.freqStride, step.dilation, step.delay}) <= kByteField;
        require(fit, "a stride, dilation or delay past its byte field");
    }

    static void requireAlike(const FamilyNode& a, const FamilyNode& b, bool sameChannels) {
        const bool sameRate = std::abs(a.rate - b.rate) <= 1e-9 * b.rate;  // rates of strides of 3 round
        require(a.bins == b.bins && sameRate, "a join of frames that differ in bins or rate");
        require(!sameChannels || a.channels == b.channels, "a sum of frames that differ in channels");
    }

    std::string append(int typeCode, std::vector<std::string> inputs, std::string body, FamilyNode out,
                       bool multiInput = false) {
        std::string name = "layer" + std::to_string(layers_.size());
        layers_.push_back({.name = name, .typeCode = typeCode, .inputs = std::move(inputs),
                           .multiInput = multiInput, .body = std::move(body)});
        nodes_[name] = out;
        return name;
    }

    std::vector<float> weights(size_t count, double fanIn) { return family::scaledValues(count, seed_++, fanIn); }

    int bins_;
    std::map<std::string, FamilyNode> nodes_;
    std::vector<LayerRecord> layers_;
    double multiplyAdds_ = 0.0;
    uint32_t seed_ = 11;
};

}  // namespace tarvo::test
