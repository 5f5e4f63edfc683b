#pragma once
// Random valid model files over every layer kind, from a seed: a header of a few to a few thousand rows and
// up to 8 channels, then layers that each read a random earlier frame (joins read frames of one shape and
// rate), with strides in time and frequency, delays and histories. The same seed gives the same file.
// Optionally a branch no frame reaches hangs off the graph: a self-attention layer that never hands a frame
// on, and random layers below it that read only it and each other.
// Axes besides stress one term each: chains whose layers each read just under a cache size but together far
// past the last-level cache, wide fan-outs after time-strided layers, bursts from upsamplers in series into
// every kind, frames of one row by thousands of channels through every kind, and branches no frame reaches.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AllLayersModel.h"
#include "SweepGraph.h"

namespace tarvo::test {

enum class SweepAxis { cacheChain, fanOut, bursts, oneRow, unreached };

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

    // A graph of one axis, its size picked from the seed as well.
    ModelFile build(SweepAxis axis) {
        period_ = 1;
        switch (axis) {
        case SweepAxis::cacheChain: return cacheChain();
        case SweepAxis::fanOut: return fanOut();
        case SweepAxis::bursts: return bursts();
        case SweepAxis::oneRow: return oneRow();
        default: return build(16, 4 + pick(29));
        }
    }

    // Floats of the records of the layers below the silent one in the last file built.
    int64_t unreachedRecordFloats() const { return unreachedRecordFloats_; }

    // Model frames after which the time strides of the last axis graph built come round again, at most
    // kMaxPeriod: pushes that cover them weigh its strided layers at their rate.
    static constexpr int kMaxPeriod = 256;
    int period() const { return period_; }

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

    // Layers that each read 2^13 to 2^16 floats a frame (weights, rings, histories) on frames of one bin of
    // 96 to 250 channels, 100 to 1,000 of them: tens to a few hundred MB a frame. A dense layer's frames
    // are made by a transposed convolution in frequency into 90 to 127 rows and folded back by a
    // convolution of that frequency stride.
    ModelFile cacheChain() {
        const int channels = 96 + pick(155);
        const int steps = 100 + pick(901);
        SweepGraph g(1, channels);
        std::string x = g.input();
        for (int layers = 0; layers < steps;) {
            switch (pick(4)) {
            case 0: x = g.conv(x, {}); break;
            case 1: x = g.attention(x, 0, 1 + pick(64)); break;
            case 2: x = g.preNorm(x, (1 << 12) + pick(3 << 12)); break;
            default: {
                const int rows = 90 + pick(38), across = 1 + pick(4);
                x = g.transposedConv(x, {.kernelFreq = rows, .outChannels = across, .freqStride = rows});
                x = g.conv(g.dense(x), {.kernelFreq = rows, .outChannels = channels, .freqStride = rows});
                layers += 2;
            }
            }
            ++layers;
        }
        return g.file(x);
    }

    // 1 to 3 convolutions of time stride 2 to 127 in series, each read by 100 to 1,000 layers of every
    // kind (a few in a row), whose frames go nowhere but the next stage.
    ModelFile fanOut() {
        SweepGraph g(1 << pick(8), 1 + pick(4));
        std::string x = g.input();
        const int stages = 1 + pick(3);
        for (int s = 0; s < stages; ++s) {
            const int stride = 2 + pick(126);
            period_ = std::min(period_ * stride, kMaxPeriod);
            x = g.conv(x, {.kernelTime = 1 + pick(3), .timeStride = stride});
            std::vector<std::string> consumers{x};
            for (int c = 100 + pick(901); c > 0; --c) {
                std::string y = addLayer(g, x, consumers);
                for (int depth = pick(3); depth > 0; --depth) y = addLayer(g, y, consumers);
                consumers.push_back(y);
            }
        }
        return g.file(x);
    }

    // 1 to 3 upsamplers in time of stride 2 to 127 in series, at most 16,384 frames a push, into 1 to 8
    // layers of every kind, and half the time convolutions of the same strides back down.
    ModelFile bursts() {
        SweepGraph g(1 << pick(7), 1 + pick(4));
        std::vector<int> strides;
        int burst = 1;
        for (int k = 1 + pick(3); k > 0; --k) {
            const int stride = std::min(2 + pick(126), 16384 / burst);
            if (stride < 2) break;
            strides.push_back(stride);
            burst *= stride;
        }
        std::string x = g.input();
        for (int stride : strides) x = g.transposedConv(x, {.kernelTime = stride, .timeStride = stride});
        std::vector<std::string> made{x};
        for (int i = 1 + pick(8); i > 0; --i) made.push_back(x = addLayer(g, x, made));
        if (pick(2) == 0)
            for (auto stride = strides.rbegin(); stride != strides.rend(); ++stride) {
                period_ = std::min(period_ * *stride, kMaxPeriod);
                x = g.conv(x, {.kernelTime = *stride, .timeStride = *stride});
            }
        return g.file(x);
    }

    // Frames of one row by 1,024 to 4,096 channels through 4 to 15 layers of every kind.
    ModelFile oneRow() {
        const int channels = 1024 + pick(3073);
        SweepGraph g(1, channels);
        std::vector<std::string> made{g.input()};
        std::string x = g.input();
        for (int i = 4 + pick(12); i > 0; --i) made.push_back(x = addOneRowLayer(g, x, made));
        return g.file(x);
    }

    // A layer reading x, a frame of one row, that keeps it one row and at most 4,096 channels.
    std::string addOneRowLayer(SweepGraph& g, const std::string& x, const std::vector<std::string>& candidates) {
        using namespace all_layers;
        const int channels = g.node(x).channels;
        switch (pick(12)) {
        case 0: return g.conv(x, {.kernelTime = channels <= 2048 ? 1 + pick(2) : 1, .delay = pick(3)});
        case 1:
            period_ = std::min(period_ * 2, kMaxPeriod);
            return g.conv(x, {.timeStride = 2});
        case 2: return g.conv(g.transposedConv(x, {.timeStride = 2}), {.timeStride = 2});
        case 3: return g.dense(x);
        case 4: return g.frequencyRescale(x, 1, 1);
        case 5: return g.attention(x, pick(4), pick(2) == 0 ? 0 : 1 + pick(16));
        case 6: return g.separableChannelConv(x, 1 + pick(5), 1);
        case 7: return g.norm(x, pick(2));
        case 8: return pick(2) == 0 ? g.preNorm(x, 1 + pick(64)) : g.arPreNorm(x);
        case 9: return g.arithmetic(partners(g, x, candidates, true, 2 + pick(3)), pick(4));
        case 10:
            if (2 * channels <= 4096) return g.concat(partners(g, x, candidates, true, 2));
            return g.leakyReLU(x);
        default: {
            const int codes[] = {kReLU, kELU, kSigmoid, kHardSigmoid, kSoftplus};
            return g.activation(x, codes[pick(5)]);
        }
        }
    }

    uint64_t state_;
    int64_t unreachedRecordFloats_ = 0;
    int period_ = 1;
};

}  // namespace tarvo::test
