// Feeds arbitrary bytes to the model reader; a model that loads is then run for a few frames, since a
// hostile file must not be able to make frame processing read or write out of bounds either.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "MemoryInputStream.h"
#include "core/Signal.h"
#include "nn/NeuralModel.h"

namespace {

void runFrames(tarvo::NeuralModel<float>& model) {
    tarvo::ComplexSignal32 frame(model.numInputChannels, model.numBins + 1);
    for (int32_t c = 0; c < frame.numChannels; ++c) {
        auto* bins = frame.getChannelPointer(c);
        for (int32_t j = 0; j < frame.numSamples; ++j) bins[j] = {0.25f * static_cast<float>(j % 7) - 0.5f, 0.125f * c};
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) model.processFrame(frame);
        model.reset();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto stream = std::make_shared<tarvo::test::MemoryInputStream>(std::string(reinterpret_cast<const char*>(data), size));
    tarvo::NeuralModel<float> model;
    // Frames run only through models a frame processor accepts; the others serve the tensor road alone.
    if (!model.read(stream) || !model.unpackingFitsPackedRows()) return 0;
    try {
        runFrames(model);
    } catch (const std::exception&) {
        // Refusing a frame the model was not built for is a valid outcome; memory errors are not.
    }
    return 0;
}
