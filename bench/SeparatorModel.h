/*
 * Builds the bytes of a benchmark mask model and counts the multiply-adds one frame costs in it.
 * One SeparatorShape drives both writeSeparatorModel and separatorMultiplyAdds, so a change to the
 * layer list has to be mirrored in the count. The helpers in the separator namespace make layer
 * records and convolution bodies, and every weight comes from scaledValues with its own seed.
 */
#pragma once
// A whole mask model shaped like a stem separator, written with the test writer: a convolution encoder
// that halves the bins three times, PreNorm, self-attention with a short history, a dense bottleneck, a
// transposed-convolution decoder with Concat skips from the encoder, and Sigmoid masks for every output
// and channel. Weights are small deterministic values scaled by fan-in, so activations stay finite and
// away from subnormals frame after frame.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "LayerBodies.h"
#include "ModelFileWriter.h"
#include "RandomValues.h"

namespace tarvo::bench {

// Three stride-2 encoders halve the bins three times, so bins must divide by 8: the default 1024
// runs at 512, 256 and then 128 bins.
struct SeparatorShape {
    int32_t outputs = 4;                           // stems, one mask per stem and channel
    int32_t audioChannels = 2;                     // model input and output channels
    std::array<int32_t, 3> encoderChannels{32, 64, 128};
    int32_t bins = 1024;                           // packed bins; a multiple of 8
    int32_t fftSize = 2048;
    int32_t hopSize = 512;
    double sampleRate = 44100.0;
    int32_t historyLength = 4;                     // frames the self-attention weighs
};

namespace separator {

inline constexpr int32_t kKernel = 3;  // time and frequency taps of every convolution
// Written both as the file's version and into every layer body's format.
inline constexpr int32_t kVersion = 4106;

enum TypeCode { kConv = 2, kTransposedConv = 3, kReLU = 4, kSigmoid = 6, kConcat = 9, kDense = 14,
                kPreNorm = 16, kSelfAttention = 19 };

// Scales by 1.5/sqrt(fanIn): a fan-in of 36 gives 0.25, and the bias fan-in of 64 gives 0.1875.
inline std::vector<float> scaledValues(size_t count, uint32_t seed, double fanIn) {
    std::vector<float> values = test::congruentialValues(count, seed);
    const float scale = static_cast<float>(1.5 / std::sqrt(fanIn));
    for (float& v : values) v *= scale;
    return values;
}

// One record with a single named input; activations such as ReLU and Sigmoid pass no body.
inline test::LayerRecord single(std::string name, int code, std::string input, std::string body = {}) {
    return test::LayerRecord{.name = std::move(name), .typeCode = code, .inputs = {std::move(input)},
                             .body = std::move(body)};
}

// Has no body; the inputs are joined in the order given.
inline test::LayerRecord concat(std::string name, std::vector<std::string> inputs) {
    return test::LayerRecord{.name = std::move(name), .typeCode = kConcat, .inputs = std::move(inputs),
                             .multiInput = true};
}

// The fan-in covers both kernel axes and every input channel, for example 9·4 = 36 for enc1;
// freqStride 2 halves the bins.
inline std::string encoderBody(int32_t in, int32_t out, uint32_t seed) {
    test::ConvParams p;
    p.kernelTime = p.kernelFreq = kKernel;
    p.kernelIn = in;
    p.outChannels = out;
    p.weights = scaledValues(size_t(kKernel) * kKernel * in * out, seed, double(kKernel) * kKernel * in);
    p.bias = scaledValues(size_t(out), seed + 1, 64.0);
    p.freqStride = 2;
    return test::convLayerBody(p, {.version = kVersion});
}

// The fan-in counts kKernel·in, not kKernel²·in: with in = 128 that is 384, a scale of about
// 0.077. Stride 2 on frequency undoes one encoder halving.
inline std::string decoderBody(int32_t in, int32_t out, uint32_t seed) {
    test::TransposedConvParams p;
    p.kernelTime = p.kernelFreq = kKernel;
    p.kernelOut = p.outChannels = out;
    p.inChannels = in;
    p.weights = scaledValues(size_t(kKernel) * kKernel * in * out, seed, double(kKernel) * in);
    p.bias = scaledValues(size_t(out), seed + 1, 64.0);
    p.freqStride = 2;
    return test::transposedConvLayerBody(p, {.version = kVersion});
}

}  // namespace separator

// Multiply-adds of one frame through the model, counting frequency taps that fall outside the frame.
inline double separatorMultiplyAdds(const SeparatorShape& s) {
    const auto [c0, c1, c2] = s.encoderChannels;
    const double taps = double(separator::kKernel) * separator::kKernel;
    // The bin counts at each encoder depth; the bottleneck works at b3.
    const double b1 = s.bins / 2, b2 = s.bins / 4, b3 = s.bins / 8;
    // The 2·audioChannels term matches enc1's input width.
    const double encoder = taps * (b1 * c0 * 2 * s.audioChannels + b2 * c1 * c0 + b3 * c2 * c1);
    const double attention = b3 * c2 * c2 + double(s.historyLength) * b3 * c2;
    const double dense = b3 * b3 * c2;
    // The 2·c1 and 2·c0 terms are the Concat skips, which double the decoder inputs. With the
    // defaults, encoder 14,745,600 plus attention 2,162,688 plus dense 2,097,152 plus decoder
    // 21,233,664 comes to 40,239,104 multiply-adds per frame.
    const double decoder = taps * (b3 * c1 * c2 + b2 * c0 * 2 * c1 + b1 * s.outputs * s.audioChannels * 2 * c0);
    return encoder + attention + dense + decoder;
}

// The model file's bytes.
inline std::string writeSeparatorModel(const SeparatorShape& s = {}) {
    using namespace separator;
    const auto [c0, c1, c2] = s.encoderChannels;
    // The bin count after the three halvings, shared by attention and dense.
    const int32_t bottleneckBins = s.bins / 8;
    // The last decoder gives one mask channel for each output and audio channel: 4·2 = 8 by
    // default.
    const int32_t masks = s.outputs * s.audioChannels;
    const test::BodyFormat format{.version = kVersion};

    test::SelfAttentionParams attention;
    attention.bins = bottleneckBins;
    attention.channels = c2;
    attention.mix = scaledValues(size_t(c2) * c2, 31, c2);
    attention.bias = scaledValues(size_t(bottleneckBins) * c2, 32, 64.0);
    attention.history = scaledValues(size_t(s.historyLength) * c2, 33, s.historyLength);
    const std::vector<float> denseWeights = scaledValues(size_t(bottleneckBins) * bottleneckBins * c2, 41, bottleneckBins);
    const std::vector<float> denseBias = scaledValues(size_t(bottleneckBins) * c2, 42, 64.0);
    const std::vector<float> normWeights{0.4f, 0.2f, 0.2f, 0.2f};

    test::ModelFile file;
    file.version = kVersion;
    file.sampleRate = s.sampleRate;
    file.numInputChannels = s.audioChannels;
    file.inputPacking = {.code = 4, .count = s.bins};
    file.numOutputChannels = s.audioChannels;
    file.outputCount = s.outputs;
    file.outputNames.clear();
    // The output names hold one name per stem plus "Residual", so there is one more of them than
    // outputCount.
    for (int32_t k = 0; k < s.outputs; ++k) file.outputNames.push_back("Stem " + std::to_string(k + 1));
    file.outputNames.push_back("Residual");
    file.outputPacking = {.code = 1, .count = s.bins};
    file.fftSize = s.fftSize;
    file.frameSize = s.fftSize;
    file.hopSize = s.hopSize;
    // Each Concat joins a decoder output with the encoder activation at the same bin count. For
    // example, dec3 gives c1 channels at b2 bins, the same as enc2_act, so dec2 takes 2·c1 inputs.
    file.layers = {
        single("enc1", kConv, "input", encoderBody(2 * s.audioChannels, c0, 11)),
        single("enc1_act", kReLU, "enc1"),
        single("enc2", kConv, "enc1_act", encoderBody(c0, c1, 13)),
        single("enc2_act", kReLU, "enc2"),
        single("enc3", kConv, "enc2_act", encoderBody(c1, c2, 15)),
        single("enc3_act", kReLU, "enc3"),
        single("norm", kPreNorm, "enc3_act", test::preNormBody(normWeights, format)),
        single("attention", kSelfAttention, "norm", test::selfAttentionBody(attention, format)),
        single("bottleneck", kDense, "attention",
               test::denseBody(bottleneckBins, c2, denseWeights, denseBias, format)),
        single("bottleneck_act", kReLU, "bottleneck"),
        single("dec3", kTransposedConv, "bottleneck_act", decoderBody(c2, c1, 17)),
        single("dec3_act", kReLU, "dec3"),
        concat("skip2", {"dec3_act", "enc2_act"}),
        single("dec2", kTransposedConv, "skip2", decoderBody(2 * c1, c0, 19)),
        single("dec2_act", kReLU, "dec2"),
        concat("skip1", {"dec2_act", "enc1_act"}),
        single("dec1", kTransposedConv, "skip1", decoderBody(2 * c0, masks, 21)),
        single("masks", kSigmoid, "dec1"),
    };
    // The model's output is the Sigmoid layer's masks.
    file.outputSource = "masks";
    return file.bytes();
}

}  // namespace tarvo::bench
