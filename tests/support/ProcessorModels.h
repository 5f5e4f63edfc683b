#pragma once
// Small model files for processor tests: spectral masks from the magnitudes, with a state across frames.

#include <cstdint>
#include <string>
#include <vector>

#include "ConvReference.h"
#include "LayerBodies.h"
#include "ModelFileWriter.h"

namespace tarvo::test {

struct MaskModelSpec {
    double sampleRate = 48000.0;
    int fftSize = 64, frameSize = 64, hopSize = 16;
    int bins = 28;  // below fftSize/2 + 1, so the bins above are filled by the processor's high-band fill
    int channels = 1;
    float gain = 2.0f, bias = -1.0f;                  // the mask is sigmoid(gain * smoothed magnitude + bias)
    std::vector<float> smoothing = {0.5f, 0.3f, 0.2f};  // over the current and two earlier frames
    std::vector<std::string> names = {"Processed", "Residual"};
    int inputCode = 1;  // magnitude packing
    int delay = 0;      // frames the smoothing holds its output back
};

// Magnitudes -> causal smoothing over frames -> per-channel gain and bias -> sigmoid: a mask per bin that
// depends on earlier frames, so block sizes and resets show in its output.
inline ModelFile maskModel(const MaskModelSpec& spec = {}) {
    ModelFile file;
    file.sampleRate = spec.sampleRate;
    file.numInputChannels = spec.channels;
    file.numOutputChannels = spec.channels;
    file.inputPacking = {.code = spec.inputCode, .count = spec.bins};
    file.outputPacking = {.code = 1, .count = spec.bins};
    file.outputCount = static_cast<int>(spec.names.size()) - 1;
    file.outputNames = spec.names;
    file.fftSize = spec.fftSize;
    file.frameSize = spec.frameSize;
    file.hopSize = spec.hopSize;
    ConvParams smooth;
    smooth.kernelTime = static_cast<int>(spec.smoothing.size());
    smooth.kernelIn = spec.channels;
    smooth.outChannels = spec.channels;
    smooth.delay = spec.delay;
    // Each channel smoothed on its own: a diagonal [time][1][in][out] kernel.
    smooth.weights.assign(smooth.kernelTime * spec.channels * spec.channels, 0.0f);
    for (int t = 0; t < smooth.kernelTime; ++t)
        for (int c = 0; c < spec.channels; ++c)
            smooth.weights[(t * spec.channels + c) * spec.channels + c] = spec.smoothing[t];
    const std::vector<float> gains(spec.channels, spec.gain), biases(spec.channels, spec.bias);
    file.layers = {
        LayerRecord{.name = "smooth", .typeCode = 2, .inputs = {"input"}, .body = convLayerBody(smooth, {})},
        LayerRecord{.name = "affine", .typeCode = 7, .inputs = {"smooth"}, .body = normBody(0, gains, biases, {})},
        LayerRecord{.name = "mask", .typeCode = 6, .inputs = {"affine"}},
    };
    file.outputSource = "mask";
    return file;
}

}  // namespace tarvo::test
