// What loading counts for the layer objects, their names and links (NeuralModel::objectFloats) against the
// bytes operator new holds for them once the model is read: every kind at its smallest record, joins of many
// inputs, long names. The count must cover what is held, and stay near it so that the bound means something.
// The layers measured hang below a layer that hands no frame on, so that what they hold is their objects
// alone: layers that frames reach also make, at load, the list nodes of the frames they will queue, which
// loading counts with those frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AllLayersModel.h"
#include "MemoryInputStream.h"
#include "OperatorNewCounter.h"
#include "nn/LayerRegistry.h"
#include "nn/NeuralModel.h"

namespace tarvo::test {
namespace {

using namespace all_layers;

constexpr int kCopies = 256;
// The count may pass what is held by this much: the figures are rounded up, and malloc's own headers,
// which operator new does not see, come on top of what it holds.
constexpr double kMostOverCount = 1.6;

struct Held {
    int64_t liveBytes = 0;
    int64_t countedBytes = 0;  // the objects' floats, and the reachedFrom entries the analysis counts apart
};

Held heldAfterLoad(const ModelFile& file) {
    const std::string bytes = file.bytes();
    const int64_t before = operatorNewLiveBytes();
    auto model = std::make_unique<NeuralModel<float>>();
    EXPECT_TRUE(model->read(std::make_shared<MemoryInputStream>(bytes))) << file.layers.back().name;
    Held held{operatorNewLiveBytes() - before, model->objectFloats * 4};
    for (const auto& [name, layer] : model->layers)
        held.countedBytes += static_cast<int64_t>(layer->reachedFrom.size()) * 8;
    return held;
}

constexpr char kQuiet[] = "quiet";

// The all-layers model with a self-attention layer of delay -1 on its input, which takes frames and hands
// none on.
ModelFile baseWithQuietLayer() {
    ModelFile file = allLayersModel({});
    SelfAttentionParams silent{.bins = kBins, .channels = kChannels, .delay = -1};
    silent.mix.assign(size_t{kChannels} * kChannels, 0.5f);
    silent.bias.assign(size_t{kBins} * kChannels, 0.0f);
    file.layers.insert(file.layers.begin(), single(kQuiet, kSelfAttention, "input", selfAttentionBody(silent, {})));
    return file;
}

// Per layer added to `base`: what the allocator holds and what loading counted.
void expectCountedPerLayer(const ModelFile& base, const std::vector<LayerRecord>& added, const std::string& what) {
    ModelFile file = base;
    file.layers.insert(file.layers.end(), added.begin(), added.end());
    const Held bare = heldAfterLoad(base);
    const Held more = heldAfterLoad(file);
    const double live = static_cast<double>(more.liveBytes - bare.liveBytes) / static_cast<double>(added.size());
    const double counted =
        static_cast<double>(more.countedBytes - bare.countedBytes) / static_cast<double>(added.size());
    EXPECT_GE(counted, live) << what;
    EXPECT_LE(counted, kMostOverCount * live) << what;
}

std::vector<LayerRecord> copiesOf(const LayerRecord& record, int count, const std::string& prefix) {
    std::vector<LayerRecord> copies;
    for (int k = 0; k < count; ++k) {
        LayerRecord copy = record;
        copy.name = prefix + std::to_string(k);
        copies.push_back(std::move(copy));
    }
    return copies;
}

TEST(LayerObjects, EveryKindIsCountedAtLeastAtWhatItHolds) {
    const ModelFile base = baseWithQuietLayer();
    std::set<int> kinds;
    for (const LayerRecord& record : base.layers) {
        if (record.name == kQuiet) continue;
        kinds.insert(record.typeCode);
        LayerRecord fedQuietly = record;  // a join of one input here: JoinsAreCountedPerInput takes more
        fedQuietly.inputs = {kQuiet};
        expectCountedPerLayer(base, copiesOf(fedQuietly, kCopies, "c"), record.name);
    }
    for (int code = 0; code < 256; ++code) {
        if (findLayerFactory(code) != nullptr) {
            EXPECT_TRUE(kinds.count(code) != 0) << "type code " << code;
        }
    }
}

// A layer whose frames reach one that acts on flushes is listed by the layer it reads from, so that flushes go
// to it: a chain of each kind below the quiet layer, ending in an upsampler that acts on them.
TEST(LayerObjects, LayersThatFlushesPassAreCounted) {
    const ModelFile base = baseWithQuietLayer();
    const auto upsampler = std::find_if(base.layers.begin(), base.layers.end(), [](const LayerRecord& record) {
        return record.typeCode == kTransposedConv;
    });
    ASSERT_NE(base.layers.end(), upsampler);
    for (const LayerRecord& record : base.layers) {
        if (record.name == kQuiet) continue;
        std::vector<LayerRecord> chain = copiesOf(record, kCopies, "c");
        std::string from = kQuiet;
        for (LayerRecord& link : chain) {
            link.inputs = {from};
            from = link.name;
        }
        LayerRecord last = *upsampler;
        last.name = "last";
        last.inputs = {from};
        chain.push_back(std::move(last));
        expectCountedPerLayer(base, chain, "a chain of " + record.name);
    }
}

TEST(LayerObjects, JoinsAreCountedPerInput) {
    for (const int inputs : {0, 1, 2, 8, 64, 1024}) {
        ModelFile base = baseWithQuietLayer();
        std::vector<std::string> names;
        for (int k = 0; k < inputs; ++k) {
            names.push_back("r" + std::to_string(k));
            base.layers.push_back(single(names.back(), kReLU, kQuiet));
        }
        const int copies = inputs > 64 ? 4 : kCopies;  // each joins many frames: a few keep within the work bound
        expectCountedPerLayer(base, copiesOf(joined("", kConcat, names), copies, "c"),
                              "concatenations of " + std::to_string(inputs));
        expectCountedPerLayer(base, copiesOf(joined("", kArithmetic, names, arithmeticBody(kAdd)), copies, "s"),
                              "sums of " + std::to_string(inputs));
    }
}

TEST(LayerObjects, LongNamesAreCounted) {
    const ModelFile base = baseWithQuietLayer();
    for (const size_t length : {size_t{16}, size_t{100}, size_t{4096}}) {
        std::vector<LayerRecord> added = copiesOf(single("", kReLU, "input"), kCopies, "n");
        for (LayerRecord& record : added) record.name.resize(length, 'x');
        expectCountedPerLayer(base, added, "ReLUs of names of " + std::to_string(length) + " bytes");
    }
}

}  // namespace
}  // namespace tarvo::test
