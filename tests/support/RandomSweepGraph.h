#pragma once
// Random valid model files over every layer kind, from a seed: a header of a few to a few thousand rows and
// up to 8 channels, then layers that each read a random earlier frame (joins read frames of one shape and
// rate), with strides in time and frequency, delays and histories. The same seed gives the same file.
// Optionally a branch no frame reaches hangs off the graph: a self-attention layer that never hands a frame
// on, and random layers below it that read only it and each other.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AllLayersModel.h"
#include "SweepGraph.h"

namespace tarvo::test {

class RandomSweepGraph {
public:
    explicit RandomSweepGraph(uint32_t seed) : state_(seed * 2654435761u + 1u) {}

    // `unreached` layers below a silent attention layer besides the `layers` of the graph; the same seed
    // gives the same graph above them whatever their number.
    ModelFile build(int layers, int unreached = 0) {
        const int rows = 1 << pick(13);  // 1 to 4,096
        SweepGraph g(rows, 1 + pick(8));
        std::vector<std::string> made{g.input()};
        std::string last = g.input();
        for (int i = 0; i < layers; ++i) {
            last = addLayer(g, pick(made), g.names());
            made.push_back(last);
        }
        unreachedRecordFloats_ = 0;
        if (unreached > 0) addUnreachedBranch(g, pick(made), unreached);
        return g.file(last);
    }

    // Floats of the records of the layers below the silent one in the last file built.
    int64_t unreachedRecordFloats() const { return unreachedRecordFloats_; }

private:
    // 0 .. n - 1.
    int pick(int n) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state_ >> 33) % static_cast<uint64_t>(n));
    }
    const std::string& pick(const std::vector<std::string>& names) { return names[size_t(pick(int(names.size())))]; }

    // A delay of -1 silences the attention layer: it takes frames and hands none on.
    void addUnreachedBranch(SweepGraph& g, const std::string& from, int layers) {
        std::vector<std::string> below{g.attention(from, -1, 0)};
        for (int i = 0; i < layers; ++i) {
            below.push_back(addLayer(g, pick(below), below));
            unreachedRecordFloats_ += g.recordFloats(below.back());
        }
    }

    // x and `count - 1` other frames of its shape and rate, each read once: earlier frames of `candidates` at
    // random, and ReLUs of x where there are too few.
    std::vector<std::string> partners(SweepGraph& g, const std::string& x, const std::vector<std::string>& candidates,
                                      bool sameChannels, int count) {
        std::vector<std::string> alike;
        for (const std::string& name : candidates)
            if (name != x && SweepGraph::alike(g.node(name), g.node(x), sameChannels)) alike.push_back(name);
        std::vector<std::string> inputs{x};
        while (static_cast<int>(inputs.size()) < count) {
            if (alike.empty()) {
                inputs.push_back(g.activation(x, all_layers::kReLU));
                continue;
            }
            const size_t k = size_t(pick(int(alike.size())));
            inputs.push_back(alike[k]);
            alike.erase(alike.begin() + static_cast<std::ptrdiff_t>(k));
        }
        return inputs;
    }

    // A layer reading x; joins read frames among `candidates` besides.
    std::string addLayer(SweepGraph& g, const std::string& x, const std::vector<std::string>& candidates) {
        using namespace all_layers;
        const SweepNode in = g.node(x);
        const int channels = 1 + pick(32);
        switch (pick(18)) {
        case 0: return g.conv(x, {.kernelTime = 1 + pick(4), .kernelFreq = 1 + pick(5), .outChannels = channels,
                                  .dilation = 1 + pick(3), .delay = pick(3)});
        case 1:
            if (in.rows % 2 == 0) return g.conv(x, {.kernelFreq = 3, .outChannels = channels, .freqStride = 2});
            return g.conv(x, {.kernelTime = 2, .timeStride = 2});
        case 2:
            if (in.rows <= 4096 && pick(2) == 0)
                return g.transposedConv(x, {.kernelFreq = 2, .outChannels = channels, .freqStride = 2});
            return g.transposedConv(x, {.kernelTime = 2, .timeStride = 2});
        case 3: return in.rows * in.rows * in.channels <= (1 << 22) ? g.dense(x) : g.activation(x, kReLU);
        case 4: return g.frequencyRescale(x, 1 + pick(2048), 1 + pick(8));
        case 5: return g.attention(x, pick(4), pick(3) == 0 ? 0 : 1 + pick(16));
        case 6: return g.separableChannelConv(x, 1 + pick(5), 1 + pick(5));
        case 7: return g.norm(x, pick(2));
        case 8: return g.preNorm(x, 1 + pick(8));
        case 9: return g.arPreNorm(x);
        case 10: return g.arithmetic(partners(g, x, candidates, true, 2 + pick(3)), pick(4));
        case 11: return g.concat(partners(g, x, candidates, false, 2 + pick(3)));
        case 12: return g.activation(x, kReLU);
        case 13: return g.leakyReLU(x);
        case 14: return g.activation(x, kELU);
        case 15: return g.activation(x, kSigmoid);
        case 16: return g.activation(x, kHardSigmoid);
        default: return g.activation(x, kSoftplus);
        }
    }

    uint64_t state_;
    int64_t unreachedRecordFloats_ = 0;
};

}  // namespace tarvo::test
