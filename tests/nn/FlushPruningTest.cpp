// A flush goes only into consumers below which a transposed convolution holds frames. Random graphs of
// strided and delayed convolutions, joins and transposed convolutions on both sides of them give, push for
// push, the same bits as the same graphs whose flushes walk every consumer, every layer's count of holders
// below it is what a walk of the graph finds, and its flushes go only to consumers that reach such a layer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "ModelFamilies.h"
#include "ModelTestSupport.h"
#include "RandomValues.h"
#include "nn/layers/TransposedConvLayer.h"

namespace tarvo::test {
namespace {

constexpr int kBins = 3;
constexpr int kColumns = 2 * family::kAudioChannels;
constexpr double kSlowest = 1.0 / 16.0;
constexpr double kFastest = 16.0;

// A graph grown layer by layer from random choices; joins take two branches of one frame rate.
class RandomGraph {
public:
    explicit RandomGraph(uint32_t seed) : random_(seed), g_(kBins) { nodes_.push_back("input"); }

    FamilyModel build(int layers) {
        for (int i = 0; i < layers; ++i) grow();
        return g_.maskModel(g_.conv(recent(), maskChannels(1), kPointwise));
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

    // Mostly one of the latest layers, so branches grow deep as well as wide.
    std::string recent() {
        const int count = static_cast<int>(nodes_.size());
        return nodes_[static_cast<size_t>(std::max(0, count - 1 - pick(0, 3)))];
    }
    std::string any() { return nodes_[static_cast<size_t>(pick(0, static_cast<int>(nodes_.size()) - 1))]; }

    void grow() {
        const std::string from = recent();
        const double rate = g_.node(from).rate;
        switch (pick(0, 7)) {
        case 0:
        case 1: {
            int stride = pick(1, 3);
            if (rate / stride < kSlowest) stride = 1;
            const ConvStep step{.kernelTime = pick(1, 2), .kernelFreq = 1, .timeStride = stride, .delay = pick(0, 2)};
            add(g_.conv(from, pick(1, 3), step));
            break;
        }
        case 2:
        case 3: {
            int stride = pick(1, 4);
            if (rate * stride > kFastest) stride = 1;
            const ConvStep step{.kernelTime = pick(1, 3), .kernelFreq = 1, .timeStride = stride, .delay = pick(0, 1)};
            add(g_.transposedConv(from, pick(1, 3), step));
            break;
        }
        case 4:
            add(g_.relu(from));
            break;
        default:
            join(from);
        }
    }

    // A sum or concatenation of `from` and another layer of its frame rate, when there is one.
    void join(const std::string& from) {
        std::vector<std::string> partners;
        for (const std::string& node : nodes_)
            if (node != from && std::abs(g_.node(node).rate - g_.node(from).rate) <= 1e-9 * g_.node(from).rate)
                partners.push_back(node);
        if (partners.empty()) return;
        std::string other = partners[static_cast<size_t>(pick(0, static_cast<int>(partners.size()) - 1))];
        if (pick(0, 1) == 0 && g_.node(from).channels + g_.node(other).channels <= 8) {
            add(g_.concat({from, other}));
            return;
        }
        if (g_.node(other).channels != g_.node(from).channels) other = g_.conv(other, g_.node(from).channels, kPointwise);
        add(g_.add({from, other}));
    }

    void add(const std::string& name) { nodes_.push_back(name); }

    std::mt19937 random_;
    FamilyGraph g_;
    std::vector<std::string> nodes_;
};

// What one push gave: the result's shape and bits, or that it raised.
struct PushResult {
    bool raised = false;
    std::vector<int32_t> shape;
    std::vector<uint32_t> bits;
    bool operator==(const PushResult&) const = default;
};

PushResult pushFrames(NeuralModel<float>& model, int32_t frames, uint32_t seed) {
    PushResult result;
    try {
        model.checkPush(frames, kBins, kColumns);
        const Tensor out = push(model, makeTensor({frames, kBins, kColumns},
                                                  congruentialValues(size_t(frames) * kBins * kColumns, seed)));
        result.shape = out.shape;
        for (float v : valuesOf(out)) result.bits.push_back(std::bit_cast<uint32_t>(v));
    } catch (const std::exception&) {
        result.raised = true;
    }
    return result;
}

// Transposed convolutions holding frames among `layer` and the layers its frames reach, each once.
int64_t holdersFrom(const BaseLayer<float>* layer) {
    std::unordered_set<const BaseLayer<float>*> seen;
    int64_t holders = 0;
    std::function<void(const BaseLayer<float>*)> visit = [&](const BaseLayer<float>* at) {
        if (!seen.insert(at).second) return;
        const auto* up = dynamic_cast<const TransposedConvLayer<float>*>(at);
        if (up != nullptr && up->actsOnFlush() && !up->pending.empty()) ++holders;
        for (const BaseLayer<float>* consumer : at->consumers) visit(consumer);
    };
    visit(layer);
    return holders;
}

void expectHoldersCounted(const NeuralModel<float>& model, const std::string& where) {
    for (const auto& [name, layer] : model.layers)
        ASSERT_EQ(holdersFrom(layer.get()), layer->holdersBelow) << where << ", layer " << name;
}

// Whether a layer that acts on flushes is `layer` or among the layers its frames reach.
bool reachesFlushAction(const BaseLayer<float>* layer) {
    std::unordered_set<const BaseLayer<float>*> seen;
    std::function<bool(const BaseLayer<float>*)> visit = [&](const BaseLayer<float>* at) {
        if (!seen.insert(at).second) return false;
        if (at->actsOnFlush()) return true;
        for (const BaseLayer<float>* consumer : at->consumers)
            if (visit(consumer)) return true;
        return false;
    };
    return visit(layer);
}

// Each layer's flushes go to the consumers that reach a layer acting on flushes, in the order of its consumers.
// The output layer, wired after the lists are made, is listed as any consumer added later is; it never holds.
void expectFlushesListed(const NeuralModel<float>& model) {
    for (const auto& [name, layer] : model.layers) {
        if (layer.get() == model.outputLayer.get()) continue;
        std::vector<const BaseLayer<float>*> expected;
        for (const BaseLayer<float>* consumer : layer->consumers)
            if (consumer != model.outputLayer.get() && reachesFlushAction(consumer)) expected.push_back(consumer);
        std::vector<const BaseLayer<float>*> listed;
        for (const BaseLayer<float>* consumer : layer->flushConsumers)
            if (consumer != model.outputLayer.get()) listed.push_back(consumer);
        ASSERT_TRUE(layer->flushesListed) << "layer " << name;
        ASSERT_EQ(expected, listed) << "layer " << name;
    }
}

// Every flush passes into every consumer, as if something held below each of them whatever happens.
void walkEveryFlush(NeuralModel<float>& model) {
    for (auto& [name, layer] : model.layers) {
        layer->flushesListed = false;
        layer->holdersBelow = int64_t{1} << 40;
    }
}

TEST(FlushPruning, RandomGraphsGiveWhatFlushesThroughEveryConsumerGive) {
    constexpr int kGraphs = 200;
    constexpr int kPushes = 40;
    int loaded = 0;
    int streamedThrough = 0;
    int holding = 0;  // graphs with a strided transposed convolution that held frames at some push
    for (uint32_t seed = 1; seed <= kGraphs; ++seed) {
        SCOPED_TRACE("graph " + std::to_string(seed));
        const ModelFile file = RandomGraph(seed).build(8 + static_cast<int>(seed % 24)).file;
        NeuralModel<float> pruned, everywhere;
        const bool loads = readModel(pruned, file);
        ASSERT_EQ(loads, readModel(everywhere, file));
        if (!loads) continue;
        ++loaded;
        expectFlushesListed(pruned);
        walkEveryFlush(everywhere);
        bool held = false;
        int t = 0;
        for (; t < kPushes; ++t) {
            const int32_t frames = t % 7 == 6 ? 3 : 1;  // now and then a push of several frames
            const PushResult a = pushFrames(pruned, frames, 100u * seed + t);
            const PushResult b = pushFrames(everywhere, frames, 100u * seed + t);
            ASSERT_EQ(b, a) << "push " << t;
            if (a.raised) break;
            expectHoldersCounted(pruned, "push " + std::to_string(t));
            for (const auto& [name, layer] : pruned.layers) held = held || layer->holdersBelow > 0;
        }
        if (t == kPushes) ++streamedThrough;
        holding += held ? 1 : 0;
        pruned.reset();
        expectHoldersCounted(pruned, "after a reset");
    }
    // The graphs are random, but most stream through and many hold frames for flushes to find.
    EXPECT_GE(loaded, kGraphs * 3 / 4);
    EXPECT_GE(streamedThrough, kGraphs / 2);
    EXPECT_GE(holding, kGraphs / 3);
}

}  // namespace
}  // namespace tarvo::test
