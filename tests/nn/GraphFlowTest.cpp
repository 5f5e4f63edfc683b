#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../../bench/SeparatorModel.h"
#include "ConvReference.h"
#include "ModelBuilders.h"
#include "ModelTestSupport.h"
#include "TarvoEngine.h"
#include "TempFile.h"
#include "nn/ModelLimits.h"

namespace tarvo::test {
namespace {

// One transposed convolution on a real/imaginary packing of `bins` bins of one channel.
ModelFile upsampler(int bins, int timeStride, int freqStride, int outChannels = 2) {
    TransposedConvParams p;
    p.kernelTime = 2;
    p.kernelFreq = 3;
    p.kernelOut = p.outChannels = outChannels;
    p.inChannels = 2;
    p.weights.assign(static_cast<size_t>(2 * 3 * outChannels * 2), 0.01f);
    p.bias.assign(static_cast<size_t>(outChannels), 0.1f);
    p.timeStride = timeStride;
    p.freqStride = freqStride;
    ModelFile file;
    file.inputPacking = {.code = 4, .count = bins};
    file.outputPacking = {.code = 4, .count = bins};
    file.layers = {LayerRecord{.name = "tconv", .typeCode = 3, .inputs = {"input"}, .body = transposedConvBody(p)}};
    file.outputSource = "tconv";
    return file;
}

// 238 bytes that loaded, then took seconds and gigabytes per frame: every input frame completes 115
// output frames of 28,424 x 117 bins on 2 channels.
ModelFile hostileUpsampler() {
    ModelFile file = upsampler(28424, 115, 117);
    file.outputMode = 117;
    file.numOutputChannels = 116;
    return file;
}

bool loads(const ModelFile& file) {
    NeuralModel<float> model;
    return readModel(model, file);
}

TEST(GraphFlow, HostileUpsamplerFailsEveryLoad) {
    const ModelFile file = hostileUpsampler();
    ASSERT_EQ(238u, file.bytes().size());
    EXPECT_FALSE(loads(file));

    TempFile path("hostile.model");
    file.writeTo(path.path());
    EXPECT_EQ(nullptr, tarvoCreateModel(path.path().c_str()));
    EXPECT_EQ(nullptr, tarvoCreateProcessor(path.path().c_str(), 2, 48000.0));
    const char* paths[] = {path.path().c_str(), path.path().c_str()};
    EXPECT_EQ(nullptr, tarvoCreateStemSeparator(2, paths, 2, 48000.0));
}

TEST(GraphFlow, SeparatorModelLoads) {
    NeuralModel<float> model;
    ASSERT_TRUE(model.read(std::make_shared<MemoryInputStream>(bench::writeSeparatorModel())));
    std::printf("work %lld (%.3f of limit) memory %lld (%.3f of limit)\n", (long long)model.frameCost.work,
                double(model.frameCost.work) / kMaxFrameWork, (long long)model.frameCost.memory,
                double(model.frameCost.memory) / kMaxFrameMemory);
}

}  // namespace
}  // namespace tarvo::test
