// A separable channel convolution feeding a self-attention layer, driven through the C interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LayerReferences.h"
#include "LoadedModel.h"
#include "ModelBuilders.h"
#include "RandomValues.h"
#include "TarvoEngine.h"

namespace tarvo::test {
namespace {

// Type codes stored in each LayerRecord's typeCode; every pushed frame holds kBins × kChannels
// values, so a push of n frames has the shape {n, kBins, kChannels}.
constexpr int kSeparableChannelConv = 15;
constexpr int kSelfAttention = 19;
constexpr int kBins = 4;
constexpr int kChannels = 2;

// Seeds 31 to 35 give each tensor its own values, and one Weights instance feeds both the model
// file and the references, so both sides compute with the same numbers: three time taps, three
// frequency taps, a kChannels × kChannels mix, a kBins × kChannels bias and two history rows of
// kChannels.
struct Weights {
    std::vector<float> time = randomValues(3, 31), freq = randomValues(3, 32);
    std::vector<float> mix = randomValues(kChannels * kChannels, 33), bias = randomValues(kBins * kChannels, 34);
    std::vector<float> history = randomValues(2 * kChannels, 35);
};

// Builds a two-layer model: "conv" reads the model input, "attention" reads "conv", and
// "attention" is the output. delay and history reach the file only from version 4103 on; below it
// the attention body ends after its bias, so the same arguments give a model without history.
ModelFile chainModel(int32_t version, const Weights& w, int delay, const TensorRecord& history) {
    ByteWriter conv;
    writeTensor(conv, {{3}, w.time}, version);
    writeTensor(conv, {{3}, w.freq}, version);
    ByteWriter attention;
    writeTensor(attention, {{kChannels, kChannels}, w.mix}, version);
    writeTensor(attention, {{kBins, kChannels}, w.bias}, version);
    if (version >= 4103) {
        attention.int8(delay);
        writeTensor(attention, history, version);
    }
    return modelWith(
        {
            LayerRecord{.name = "conv", .typeCode = kSeparableChannelConv, .inputs = {"input"}, .body = conv.data()},
            LayerRecord{.name = "attention", .typeCode = kSelfAttention, .inputs = {"conv"}, .body = attention.data()},
        },
        "attention", version);
}

TEST(StreamingLayersApi, ChainMatchesReferenceBeforeAndAfterAttentionHistory) {
    struct Case {
        int32_t version;
        int delay;  // and two history positions from 4103 on
        int latency;  // the separable convolution's first frame held back, plus the attention delay
    };
    // Version 4102 has no attention delay, so the reported latency is the convolution's one
    // held-back frame; 4106 adds a delay of one, for 1 + 1 = 2.
    for (const Case c : {Case{4102, 0, 1}, Case{4106, 1, 2}}) {
        SCOPED_TRACE(c.version);
        const Weights w;
        // The history tensor is passed for both versions, but chainModel writes it only for 4106.
        const LoadedModel loaded(chainModel(c.version, w, c.delay, {{2, kChannels}, w.history}));
        void* model = loaded.handle();
        ASSERT_NE(nullptr, model);
        TarvoModelInfo info;
        tarvoGetProcessorInfo(model, &info);
        EXPECT_EQ(c.latency, info.latencyFrames);

        // The references work in double, so the float weights are copied into double vectors.
        SeparableConvReference conv(kBins, kChannels, {w.time.begin(), w.time.end()}, {w.freq.begin(), w.freq.end()});
        const bool withHistory = c.version >= 4103;
        // The 4102 model carries no history, so its reference gets an empty one; its delay is 0 as
        // well.
        AttentionReference attention(kBins, kChannels, {w.mix.begin(), w.mix.end()}, {w.bias.begin(), w.bias.end()},
                                     withHistory ? std::vector<double>(w.history.begin(), w.history.end()) : std::vector<double>{},
                                     c.delay);
        StreamDriver driver{
            .push = [model](const std::vector<float>& values, int32_t frames) {
                const int32_t shape[3] = {frames, kBins, kChannels};
                tarvoAddTensor(model, values.data(), 3, shape);
                StreamDriver::Result result;
                int32_t outShape[3] = {};
                // With no result tensor yet, as while frames are still held back, the push yields
                // an empty Result.
                if (!tarvoGetResultTensorShape(model, 3, outShape)) return result;
                result.shape.assign(outShape, outShape + 3);
                result.values.resize(static_cast<size_t>(outShape[0]) * outShape[1] * outShape[2]);
                EXPECT_TRUE(tarvoGetTensor(model, result.values.data()));
                return result;
            },
            .reset = [model] { tarvoResetModelState(model); },
            .step = [&](const ReferenceFrame& frame, ReferenceFrame& out) {
                ReferenceFrame filtered;
                // The attention reference steps only on frames the convolution gives out, since &&
                // skips it whenever conv.step returns false.
                return conv.step(frame, filtered) && attention.step(filtered, out);
            },
            .resetReference = [&] {
                conv.reset();
                attention.reset();
            }};
        // Pushes of one to four frames, so frames cross push boundaries; values must agree within
        // 1e-5.
        expectStreamMatches(driver, kBins, kChannels, {{1}, {1}, {3}, {2}, {1, true}, {1}, {4}, {2, true}, {3}}, 1e-5);
    }
}

// Each malformed file must make loading fail, which LoadedModel shows as a null handle.
TEST(StreamingLayersApi, HostileLayerRecordsFailTheLoad) {
    const Weights w;
    // History rows of three channels for a two-channel attention layer.
    EXPECT_EQ(nullptr, LoadedModel(chainModel(4106, w, 0, {{2, 3}, randomValues(6, 1)})).handle());
    // A convolution without frequency taps.
    ModelFile file = chainModel(4106, w, 0, {});
    // Layer 0 is "conv" in chainModel's order, so swapping its body changes only the convolution:
    // the time taps stay and the frequency tensor has zero elements.
    ByteWriter conv;
    writeTensor(conv, {{3}, w.time}, 4106);
    writeTensor(conv, {{0}}, 4106);
    file.layers[0].body = conv.data();
    EXPECT_EQ(nullptr, LoadedModel(file).handle());
}

}  // namespace
}  // namespace tarvo::test
