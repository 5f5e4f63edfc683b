// A small encoder-decoder through the C interface: a convolution of time stride 2 halves the frame rate,
// a transposed convolution of time stride 2 restores it, and every model frame yields one frame.
#include <gtest/gtest.h>

#include <vector>

#include "ConvReference.h"
#include "LoadedModel.h"
#include "ModelBuilders.h"
#include "RandomValues.h"
#include "TarvoEngine.h"
#include "Tolerance.h"

namespace tarvo::test {
namespace {

// Each model frame is kBins × kChannels; the encoder widens it to kHidden channels and the decoder
// brings it back to kChannels.
constexpr int kBins = 6;
constexpr int kChannels = 2;
constexpr int kHidden = 3;

struct EncoderDecoder {
    ConvParams encoder;
    TransposedConvParams decoder;
};

// Builds both layers with fixed seeds, so every call with the same delay gives the same weights
// and the reference and the loaded model agree.
EncoderDecoder makeNetwork(int encoderDelay) {
    EncoderDecoder net;
    net.encoder.kernelTime = 2;
    net.encoder.kernelFreq = 3;
    net.encoder.kernelIn = kChannels;
    net.encoder.outChannels = kHidden;
    // One weight per time tap, frequency tap, input channel and hidden channel: 2 × 3 × 2 × 3 =
    // 36. The decoder below needs 3 × 3 × 2 × 3 = 54.
    net.encoder.weights = congruentialValues(2 * 3 * kChannels * kHidden, 3);
    net.encoder.bias = congruentialValues(kHidden, 4);
    net.encoder.timeStride = 2;
    // The encoder's delay is the only delay in the network, so the test expects the processor info
    // to report exactly this many latency frames.
    net.encoder.delay = encoderDelay;
    net.decoder.kernelTime = 3;
    net.decoder.kernelFreq = 3;
    net.decoder.kernelOut = kChannels;
    net.decoder.inChannels = kHidden;
    net.decoder.outChannels = kChannels;
    net.decoder.weights = congruentialValues(3 * 3 * kChannels * kHidden, 5);
    net.decoder.bias = congruentialValues(kChannels, 6);
    net.decoder.timeStride = 2;
    return net;
}

// Chains input → encoder → decoder and names the decoder as the model's output.
ModelFile modelFile(const EncoderDecoder& net) {
    return modelWith({LayerRecord{"encoder", 2, {"input"}, false, -1, convBody(net.encoder)},
                      LayerRecord{"decoder", 3, {"encoder"}, false, -1, transposedConvBody(net.decoder)}},
                     "decoder");
}

// The decoder's output sequence for a stream of model frames, from the naive references of both layers.
std::vector<std::vector<double>> reference(const EncoderDecoder& net, const std::vector<Frame>& frames) {
    // convEmits decides which frames the strided encoder answers, so this sequence holds only the
    // frames the encoder actually emits.
    std::vector<Frame> encoded;
    for (int c = 0; c < static_cast<int>(frames.size()); ++c) {
        if (!convEmits(net.encoder, c)) continue;
        const auto out = naiveConvFrame(net.encoder, frames, kBins, kChannels, c);
        encoded.emplace_back(out.begin(), out.end());
    }
    // The transposed reference takes the encoded frames and gives the decoder's frames back at the
    // input rate.
    return naiveTransposedConv(net.decoder, encoded, kBins);
}

class EncoderDecoderTest : public ::testing::TestWithParam<int> {};

TEST_P(EncoderDecoderTest, EveryModelFrameYieldsOneFrameAfterTheLatency) {
    const int delay = GetParam();
    const EncoderDecoder net = makeNetwork(delay);
    const LoadedModel loaded(modelFile(net));
    void* model = loaded.handle();
    ASSERT_NE(nullptr, model);
    TarvoModelInfo info;
    tarvoGetProcessorInfo(model, &info);
    EXPECT_EQ(delay, info.latencyFrames);

    std::vector<Frame> frames;
    // Twelve frames, each from its own seed (100 to 111), so no two frames share values.
    for (int t = 0; t < 12; ++t) frames.push_back(congruentialValues(kBins * kChannels, 100 + t));
    const auto expected = reference(net, frames);
    // Both passes compare against the same expected frames, which only holds if the reset clears
    // all history the layers carry.
    for (int pass = 0; pass < 2; ++pass) {
        for (int t = 0; t < static_cast<int>(frames.size()); ++t) {
            const int32_t shapeIn[3] = {1, kBins, kChannels};
            tarvoAddTensor(model, frames[t].data(), 3, shapeIn);
            int32_t shape[3] = {0, 0, 0};
            const bool hasResult = tarvoGetResultTensorShape(model, 3, shape);
            // Frames before the delay give no result; from then on, frame t is checked against
            // expected frame t - delay. With delay 1, frame 1 gives expected[0].
            if (t < delay) {
                EXPECT_FALSE(hasResult) << "model frame " << t << " lies within the latency";
                continue;
            }
            ASSERT_TRUE(hasResult) << "model frame " << t;
            ASSERT_EQ(1, shape[0]);
            ASSERT_EQ(kBins, shape[1]);
            ASSERT_EQ(kChannels, shape[2]);
            std::vector<float> out(kBins * kChannels);
            ASSERT_TRUE(tarvoGetTensor(model, out.data()));
            ASSERT_TRUE(allNear(expected[static_cast<size_t>(t - delay)], out.data(), 1e-5))
                << "pass " << pass << ", model frame " << t;
        }
        tarvoResetModelState(model);  // the second pass must repeat the first
    }
}

// Runs the whole stream once with no encoder delay and once with a delay of one frame.
INSTANTIATE_TEST_SUITE_P(EncoderDelay, EncoderDecoderTest, ::testing::Values(0, 1));

TEST(EncoderDecoder, DecoderOfTheWrongWidthFailsTheLoad) {
    EncoderDecoder net = makeNetwork(0);
    net.decoder.outChannels = kChannels + 1;  // the kernel makes kChannels
    EXPECT_EQ(nullptr, LoadedModel(modelFile(net)).handle());
}

}  // namespace
}  // namespace tarvo::test
