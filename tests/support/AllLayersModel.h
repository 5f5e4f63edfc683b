#pragma once
// One model with a layer of every type code: an encoder-decoder over [1, 8, 2] frames whose bottleneck, at
// half the frame rate, splits into a filtering branch and an attention branch that are joined again, and
// whose decoder ends in a smoothed mask.
//
//   input -> inorm (ARPreNorm) -> enc (Conv, time stride 2, bins / 2, delay 1) -> elu (ELU)
//   elu -> sep (SeparableChannelConv) -> relu (ReLU) ---+
//   elu -> att (SelfAttention, delay 1, 3 history frames)+-> cat (Concat) [4][8]
//   cat -> dense (Dense) -> lrelu (LeakyReLU) --+
//   cat -> gate (Sigmoid) ----------------------+-> mix (Arithmetic, multiply)
//   mix, cat -> res (Arithmetic, add) -> norm (Norm) -> dec (TransposedConv, time stride 2, bins × 2)
//   dec -> pre (PreNorm) -> soft (Softplus) -> smooth (FrequencyRescale) -> mask (HardSigmoid) -> output

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ConvReference.h"
#include "LayerBodies.h"
#include "ModelFileWriter.h"
#include "RandomValues.h"

namespace tarvo::test::all_layers {

enum TypeCode : int {
    kConv = 2,
    kTransposedConv = 3,
    kReLU = 4,
    kELU = 5,
    kSigmoid = 6,
    kNorm = 7,
    kConcat = 9,
    kLeakyReLU = 12,
    kDense = 14,
    kSeparableChannelConv = 15,
    kPreNorm = 16,
    kSoftplus = 17,
    kArithmetic = 18,
    kSelfAttention = 19,
    kHardSigmoid = 20,
    kFrequencyRescale = 22,
    kARPreNorm = 23,
};

constexpr int kBins = 8, kChannels = 2;       // model frames
constexpr int kCodeBins = 4, kHidden = 4;     // encoder frames
constexpr int kJoined = 2 * kHidden;          // channels after the concatenation
constexpr int kFrameValues = kBins * kChannels;
constexpr int kRmsMode = 1;
constexpr int kMultiply = 0, kAdd = 2;

using ValueMap = std::function<float(float)>;

// Every learned parameter, random in [-1, 1) from fixed seeds, each passed through `map`.
struct Weights {
    explicit Weights(const ValueMap& map) {
        const auto draw = [&map](size_t count, uint32_t seed) {
            std::vector<float> values = congruentialValues(count, seed);
            for (float& v : values) v = map(v);
            return values;
        };
        enc = {.kernelTime = 3, .kernelFreq = 3, .kernelIn = kChannels, .outChannels = kHidden,
               .weights = draw(3 * 3 * kChannels * kHidden, 11), .bias = draw(kHidden, 12),
               .timeStride = 2, .freqStride = 2, .dilation = 1, .delay = 1};
        sepTime = draw(3, 13);
        sepFreq = draw(3, 14);
        att = {.bins = kCodeBins, .channels = kHidden, .mix = draw(kHidden * kHidden, 15),
               .bias = draw(kCodeBins * kHidden, 16), .delay = 1, .history = draw(3 * kHidden, 17)};
        denseWeights = draw(kCodeBins * kCodeBins * kJoined, 18);
        denseBias = draw(kCodeBins * kJoined, 19);
        normGain = draw(kJoined, 20);
        normBias = draw(kJoined, 21);
        dec = {.kernelTime = 3, .kernelFreq = 4, .kernelOut = kChannels, .inChannels = kJoined,
               .outChannels = kChannels, .weights = draw(3 * 4 * kChannels * kJoined, 22),
               .bias = draw(kChannels, 23), .timeStride = 2, .freqStride = 2, .delay = 0};
    }

    ConvParams enc;
    std::vector<float> sepTime, sepFreq;
    SelfAttentionParams att;
    std::vector<float> denseWeights, denseBias, normGain, normBias;
    TransposedConvParams dec;
    std::vector<float> preWeights = {0.5f, 0.25f, 0.25f};
};

// Triangular smoothing over the bins, the edges folded back in.
inline std::vector<RescaleEntry> smoothingEntries() {
    std::vector<RescaleEntry> entries = {{0, {0.75f, 0.25f}}};
    for (int bin = 1; bin + 1 < kBins; ++bin) entries.push_back({bin - 1, {0.25f, 0.5f, 0.25f}});
    entries.push_back({kBins - 2, {0.25f, 0.75f}});
    return entries;
}

inline LayerRecord single(const std::string& name, int code, const std::string& input, std::string body = {}) {
    return LayerRecord{.name = name, .typeCode = code, .inputs = {input}, .body = std::move(body)};
}

inline LayerRecord joined(const std::string& name, int code, std::vector<std::string> inputs, std::string body = {}) {
    return LayerRecord{.name = name, .typeCode = code, .inputs = std::move(inputs), .multiInput = true,
                       .body = std::move(body)};
}

inline ModelFile allLayersModel(BodyFormat format, const Weights& w) {
    ModelFile file;
    file.version = format.version;
    file.inputPacking = {.code = 4, .count = kBins};
    file.frameSize = 384;
    file.layers = {
        single("inorm", kARPreNorm, "input", arPreNormBody(0.3f, 0.9f, 1e-3f)),
        single("enc", kConv, "inorm", convLayerBody(w.enc, format)),
        single("elu", kELU, "enc"),
        single("sep", kSeparableChannelConv, "elu", separableChannelConvBody(w.sepTime, w.sepFreq, format)),
        single("relu", kReLU, "sep"),
        single("att", kSelfAttention, "elu", selfAttentionBody(w.att, format)),
        joined("cat", kConcat, {"relu", "att"}),
        single("dense", kDense, "cat", denseBody(kCodeBins, kJoined, w.denseWeights, w.denseBias, format)),
        single("lrelu", kLeakyReLU, "dense", leakyReLUBody(0.1f)),
        single("gate", kSigmoid, "cat"),
        joined("mix", kArithmetic, {"lrelu", "gate"}, arithmeticBody(kMultiply)),
        joined("res", kArithmetic, {"mix", "cat"}, arithmeticBody(kAdd)),
        single("norm", kNorm, "res", normBody(kRmsMode, w.normGain, w.normBias, format)),
        single("dec", kTransposedConv, "norm", transposedConvLayerBody(w.dec, format)),
        single("pre", kPreNorm, "dec", preNormBody(w.preWeights, format)),
        single("soft", kSoftplus, "pre"),
        single("smooth", kFrequencyRescale, "soft", frequencyRescaleBody(smoothingEntries(), format)),
        single("mask", kHardSigmoid, "smooth"),
    };
    file.outputSource = "mask";
    return file;
}

inline ModelFile allLayersModel(BodyFormat format) {
    return allLayersModel(format, Weights([](float v) { return v; }));
}

}  // namespace tarvo::test::all_layers
