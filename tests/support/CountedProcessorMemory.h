#pragma once
// What a processor holds, measured, against what it counted: each model's count with the stages it
// brings (TarvoProcessor::stageCosts), memory and weights, which for a stem separator counts the shared
// stages once per model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "CountedMemory.h"
#include "LoadedProcessor.h"
#include "RandomValues.h"
#include "TarvoEngine.h"
#include "api/ProcessorState.h"

namespace tarvo::test {

// Channels of noise, `count` samples each.
inline std::vector<std::vector<float>> noiseAudio(int32_t channels, int32_t count) {
    std::vector<std::vector<float>> audio;
    for (int32_t c = 0; c < channels; ++c) audio.push_back(congruentialValues(static_cast<size_t>(count), 60u + c));
    return audio;
}

// Makes a processor of the files at the first one's rate and channels, and hands it samples enough for its
// first frame when `push`; what it holds after creation and after that frame, from before the files were
// read, against what it counted. False when no processor takes the files.
inline bool checkProcessorRoad(const std::vector<CountedFile>& counted, Meter meter, bool push) {
    std::vector<ModelFile> files;
    int64_t unreached = 0;
    for (const CountedFile& file : counted) {
        files.push_back(file.file);
        unreached += file.unreachedRecordFloats;
    }
    const ModelFile& first = files.front();
    const ModelFileSet paths(files);
    const int32_t channels = first.numInputChannels;
    const int32_t samples = first.frameSize + first.hopSize;
    const std::vector<std::vector<float>> audio = noiseAudio(channels, samples);
    const int64_t before = meter();
    const ProcessorHandle handle = createProcessor(paths, channels, first.sampleRate);
    if (handle == nullptr) return false;
    const TarvoProcessor& processor = static_cast<ProcessorState*>(handle.get())->processor;
    HeldAndCounted m;
    int64_t layers = 0;
    for (const ModelCost& cost : processor.stageCosts()) m.counted += countedBytes(cost, 0);
    for (const NeuralModel<float>& model : processor.getModels()) layers += static_cast<int64_t>(model.layers.size());
    m.counted += 4 * unreached;
    m.slack = slackBytes(layers);
    m.held = meter() - before;
    EXPECT_TRUE(withinCount("after creation", m));
    if (!push) return true;
    std::vector<const float*> pointers;
    for (const auto& channel : audio) pointers.push_back(channel.data());
    EXPECT_NO_THROW(tarvoAddAudio(handle.get(), pointers.data(), samples));
    m.held = meter() - before;
    EXPECT_TRUE(withinCount("after the first frame", m));
    return true;
}

}  // namespace tarvo::test
