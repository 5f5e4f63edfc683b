// Runs one fixed model file and one fixed stretch of stereo audio through the processor family of the C
// interface, so that builds for different systems can be compared:
//   tarvo_process_audio write OUTPUT       writes the output samples as raw little-endian floats
//   tarvo_process_audio compare REFERENCE  exits 1 unless every sample is within tolerance of REFERENCE
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ProcessorModels.h"
#include "TarvoEngine.h"
#include "TempFile.h"

namespace {

constexpr int32_t kChannels = 2;
constexpr double kSampleRate = 48000.0;
constexpr int32_t kBlock = 1000;  // not a multiple of the hop, so blocks and frames fall apart
constexpr int32_t kBlocks = 48;
// The two C run-times' math functions may differ in their last bit; that stays far below this.
constexpr double kTolerance = 1e-5;

// Two tones per channel and a little congruential noise: deterministic on every system.
std::vector<float> inputAudio() {
    std::vector<float> samples(static_cast<size_t>(kBlock) * kBlocks * kChannels);
    uint32_t state = 12345;
    for (size_t frame = 0; frame < samples.size() / kChannels; ++frame)
        for (int32_t c = 0; c < kChannels; ++c) {
            state = state * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(state >> 8) / double(1 << 24) - 0.5) * 0.05;
            const double t = static_cast<double>(frame) / kSampleRate;
            samples[frame * kChannels + c] = static_cast<float>(
                0.4 * std::sin(2.0 * 3.141592653589793 * (220.0 + 110.0 * c) * t) +
                0.2 * std::sin(2.0 * 3.141592653589793 * 3150.0 * t) + noise);
        }
    return samples;
}

// The first bus alone (the model's mask applied, shaped), so the output depends on the model throughout.
std::vector<float> processedAudio() {
    tarvo::test::MaskModelSpec spec;
    spec.fftSize = 512;
    spec.frameSize = 512;
    spec.hopSize = 128;
    spec.bins = 200;
    spec.channels = kChannels;
    spec.names = {"Voice", "Background"};
    tarvo::test::TempFile model("process_audio.model");
    tarvo::test::maskModel(spec).writeTo(model.path());

    void* processor = tarvoCreateProcessor(model.path().c_str(), kChannels, kSampleRate);
    if (processor == nullptr) return {};
    tarvoSetParameterValue(processor, static_cast<int32_t>(ParameterId::BusGain) + 1, 0.0f);
    tarvoSetParameterValue(processor, static_cast<int32_t>(ParameterId::MaskShaping), 30.0f);
    const std::vector<float> input = inputAudio();
    std::vector<float> output;
    std::vector<float> block(static_cast<size_t>(kBlock) * kChannels);
    for (int32_t b = 0; b < kBlocks; ++b) {
        tarvoAddAudioInterleaved(processor, input.data() + static_cast<size_t>(b) * kBlock * kChannels, kBlock);
        const int32_t pending = tarvoGetNumOfPendingSamples(processor);
        block.resize(static_cast<size_t>(pending) * kChannels);
        if (pending > 0 && tarvoGetAudioInterleaved(processor, block.data(), pending))
            output.insert(output.end(), block.begin(), block.end());
    }
    tarvoDeleteProcessor(processor);
    return output;
}

std::vector<float> readSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> samples(bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t bits = 0;
        for (int k = 3; k >= 0; --k) bits = (bits << 8) | static_cast<unsigned char>(bytes[4 * i + k]);
        std::memcpy(&samples[i], &bits, 4);
    }
    return samples;
}

bool writeSamples(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    for (float sample : samples) {
        uint32_t bits = 0;
        std::memcpy(&bits, &sample, 4);
        for (int k = 0; k < 4; ++k) out.put(static_cast<char>((bits >> (8 * k)) & 0xFF));
    }
    return static_cast<bool>(out);
}

int compare(const std::vector<float>& output, const std::vector<float>& reference) {
    if (reference.empty() || output.size() != reference.size()) {
        std::cerr << "output has " << output.size() << " samples, the reference " << reference.size() << "\n";
        return 1;
    }
    double largest = 0.0, worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        largest = std::max(largest, std::abs(static_cast<double>(reference[i])));
        const double difference = std::abs(static_cast<double>(output[i]) - reference[i]);
        if (!(difference <= worst)) worst = difference, worstAt = i;
    }
    std::cout << output.size() << " samples, peak " << largest << ", largest difference " << worst
              << " at sample " << worstAt << "\n";
    return worst <= kTolerance * std::max(1.0, largest) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "write" && mode != "compare") {
        std::cerr << "usage: " << argv[0] << " write OUTPUT | compare REFERENCE\n";
        return 2;
    }
    const std::vector<float> output = processedAudio();
    if (output.empty()) {
        std::cerr << "the processor gave no audio\n";
        return 1;
    }
    if (mode == "write") return writeSamples(argv[2], output) ? 0 : 1;
    return compare(output, readSamples(argv[2]));
}
