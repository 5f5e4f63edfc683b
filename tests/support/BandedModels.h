#pragma once
// A model whose input packing sums bands of bins over many channels, mixed down by a 1x1 convolution to one
// channel before it is unpacked: what the packing spends shows in what a frame costs.

#include "ConvReference.h"
#include "LayerBodies.h"
#include "ModelFileWriter.h"

namespace tarvo::test {

inline constexpr int kBandedPackingCode = 6;
inline constexpr int kConvTypeCode = 2;

// `bands` bands of `bandWidth` bins each, over `channels` channels; the result, a row a band of one
// channel, is unpacked the same way (a processor refuses an unpacking that walks more rows than frames have).
inline ModelFile bandedPackingModel(int bandWidth, int bands, int channels, int hop = 1024) {
    ModelFile file;
    file.numInputChannels = channels;
    file.numOutputChannels = 1;
    file.inputPacking = {.code = kBandedPackingCode, .split = 0, .count = bands * bandWidth, .band = bandWidth};
    file.outputPacking = file.inputPacking;
    file.fftSize = file.frameSize = 2 * bands * bandWidth;
    file.hopSize = hop;
    // Real and imaginary parts averaged over the channels.
    ConvParams mix;
    mix.kernelIn = 2 * channels;
    mix.outChannels = 2;
    mix.weights.assign(static_cast<size_t>(mix.kernelIn) * 2, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int part = 0; part < 2; ++part)
            mix.weights[static_cast<size_t>((2 * c + part) * 2 + part)] = 1.0f / static_cast<float>(channels);
    file.layers = {LayerRecord{.name = "mix", .typeCode = kConvTypeCode, .inputs = {"input"},
                               .body = convLayerBody(mix, {})}};
    file.outputSource = "mix";
    return file;
}

}  // namespace tarvo::test
