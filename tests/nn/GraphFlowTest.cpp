#include <gtest/gtest.h>

#include <string>

#include "ConvReference.h"
#include "ModelBuilders.h"
#include "ModelTestSupport.h"
#include "SeparatorModel.h"
#include "TarvoEngine.h"
#include "TempFile.h"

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

// `count` upsamplers of time stride 127 one after the other, on frames of one bin.
ModelFile upsamplerChain(int count) {
    ModelFile file = upsampler(1, 127, 1);
    for (int i = 1; i < count; ++i) {
        LayerRecord next = file.layers.front();
        next.name = "tconv" + std::to_string(i);
        next.inputs = {file.layers.back().name};
        file.layers.push_back(next);
    }
    file.outputSource = file.layers.back().name;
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

// The model that the benchmarks run.
TEST(GraphFlow, SeparatorModelLoads) {
    NeuralModel<float> model;
    EXPECT_TRUE(model.read(std::make_shared<MemoryInputStream>(bench::writeSeparatorModel())));
}

// Pairs of files a step apart, one on each side of a bound: the frames a push makes (transposed
// convolutions that multiply them), their size, and the multiply-adds of each.
TEST(GraphFlow, RefusesFilesPastTheFrameBounds) {
    const auto convolution = [](int kernelTime) {
        ConvParams p;
        p.kernelTime = kernelTime;
        p.kernelFreq = 16;
        p.kernelIn = 2;
        p.outChannels = 16;
        p.weights.assign(static_cast<size_t>(kernelTime) * 16 * 2 * 16, 0.01f);
        ModelFile file = singleLayerModel("conv", 2, convBody(p));
        file.inputPacking = {.code = 4, .count = 16384};
        return file;
    };
    const struct {
        const char* what;
        ModelFile file;
        bool loads;
    } cases[] = {
        {"16,129 frames of 2 values", upsamplerChain(2), true},
        {"260 million frames of 2 values", upsamplerChain(4), false},
        {"16 frames of 2^19 values", upsampler(16384, 16, 16), true},
        {"32 frames of 2^19 values", upsampler(16384, 32, 16), false},
        {"2^27 multiply-adds", convolution(16), true},
        {"2^29 multiply-adds", convolution(64), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.loads, loads(c.file)) << c.what;
}

// 16,129 result frames of 2 columns unpack into spectra of 257 bins at the model's rate, and of 2,049 bins
// for a processor at 8 times that rate, which would take 132 million complex values per frame.
TEST(GraphFlow, ProcessorBoundsUnpackingAtItsOwnFftSize) {
    for (const double modelRate : {48000.0, 6000.0}) {
        ModelFile file = upsamplerChain(2);
        file.sampleRate = modelRate;
        TempFile path("chain.model");
        file.writeTo(path.path());
        void* model = tarvoCreateModel(path.path().c_str());
        EXPECT_NE(nullptr, model) << modelRate;
        tarvoDeleteModel(model);
        void* processor = tarvoCreateProcessor(path.path().c_str(), 2, 48000.0);
        EXPECT_EQ(modelRate == 48000.0, processor != nullptr) << modelRate;
        tarvoDeleteProcessor(processor);
    }
}

}  // namespace
}  // namespace tarvo::test
