#include "nn/NeuralModel.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "nn/BaseQueuedLayer.h"
#include "nn/LayerRegistry.h"
#include "nn/ModelFileFormat.h"
#include "nn/ModelLimits.h"
#include "nn/ModelStream.h"

namespace tarvo {

namespace {

constexpr char kInputName[] = "input";
constexpr char kOutputName[] = "output";
// A bin of a band read into its band's sum, for the real and again for the imaginary column: a dependent
// add a bin, about a nanosecond (BM_CostCalibration/BandedPacking/Band127...: with only the packed values
// counted, a band of 127 over 127 channels measured 15 times its count).
constexpr int64_t kBandedBinCost = 64;

bool isKnownMagic(const std::string& magic) { return magic == "TARVO.model" || magic == "Vesk.model"; }

using LayerPlaces = std::unordered_map<const BaseLayer<float>*, size_t>;

LayerPlaces placesOf(const std::vector<BaseLayer<float>*>& inFileOrder) {
    LayerPlaces places;
    places.reserve(inFileOrder.size());
    for (size_t i = 0; i < inFileOrder.size(); ++i) places.emplace(inFileOrder[i], i);
    return places;
}

// The links backwards: for each layer, the places of the layers it reads from, in file order.
struct LayerSources {
    std::vector<size_t> first;  // [first[i], first[i + 1]) of `places` for layer i
    std::vector<size_t> places;
};

LayerSources sourcesOf(const std::vector<BaseLayer<float>*>& inFileOrder, const LayerPlaces& places) {
    LayerSources sources;
    std::vector<std::pair<size_t, size_t>> links;  // (consumer, source)
    for (size_t i = 0; i < inFileOrder.size(); ++i)
        for (const BaseLayer<float>* consumer : inFileOrder[i]->consumers)
            if (const auto c = places.find(consumer); c != places.end()) links.emplace_back(c->second, i);
    sources.first.assign(inFileOrder.size() + 1, 0);
    for (const auto& link : links) ++sources.first[link.first + 1];
    for (size_t i = 0; i < inFileOrder.size(); ++i) sources.first[i + 1] += sources.first[i];
    std::vector<size_t> filled(sources.first.begin(), sources.first.end() - 1);
    sources.places.resize(links.size());
    for (const auto& [consumer, source] : links) sources.places[filled[consumer]++] = source;
    return sources;
}

// Gives each layer that acts on flushes the layers its frames come through, itself included, walking the
// links backwards once from each; the walks together take at most kMaxFlushReachSteps layers and links.
void linkFlushHolders(const std::vector<BaseLayer<float>*>& inFileOrder, const LayerPlaces& places) {
    const LayerSources sources = sourcesOf(inFileOrder, places);
    std::vector<size_t> seenBy(inFileOrder.size(), 0);  // the last walk that reached each layer
    std::vector<size_t> reachedPlaces;
    int64_t steps = 0;
    const auto step = [&steps] {
        if (++steps > kMaxFlushReachSteps) throw std::length_error("model graph: flushes reach too far");
    };
    for (size_t walk = 0; walk < inFileOrder.size(); ++walk) {
        BaseLayer<float>* holder = inFileOrder[walk];
        if (!holder->actsOnFlush()) continue;
        std::vector<BaseLayer<float>*>& reached = holder->reachedFrom;
        reached.push_back(holder);
        reachedPlaces.assign(1, walk);
        seenBy[walk] = walk + 1;
        for (size_t next = 0; next < reachedPlaces.size(); ++next) {
            step();
            const size_t layer = reachedPlaces[next];
            for (size_t k = sources.first[layer]; k < sources.first[layer + 1]; ++k) {
                step();
                const size_t source = sources.places[k];
                if (seenBy[source] == walk + 1) continue;
                seenBy[source] = walk + 1;
                reached.push_back(inFileOrder[source]);
                reachedPlaces.push_back(source);
            }
        }
        reached.shrink_to_fit();  // loading counts its entries
    }
}

// Counts the layers a flush from each layer would pass through on its way to the layers that act on it
// (one visit per path, so a ladder of joins doubles them per rung, and the longest path), links those layers
// to the layers above them and lists the consumers flushes go through, and bounds push recursion by the
// graph's depth. One walk over the layers and their links, layers created in file order, inputs first, and a
// walk back from each layer that acts.
FlushVisits prepareGraph(const std::vector<BaseLayer<float>*>& inFileOrder) {
    const LayerPlaces places = placesOf(inFileOrder);
    std::vector<FlushPaths> paths(inFileOrder.size());
    std::vector<char> reaches(inFileOrder.size(), 0);  // whether its flushes reach a layer that acts on them
    std::vector<int32_t> depths(inFileOrder.size(), 0);
    std::vector<BaseLayer<float>*> listed;
    for (size_t i = inFileOrder.size(); i-- > 0;) {
        BaseLayer<float>* layer = inFileOrder[i];
        bool reachesAction = layer->actsOnFlush();
        int32_t depth = 0;
        listed.clear();
        for (BaseLayer<float>* consumer : layer->consumers) {
            const size_t below = places.at(consumer);
            depth = std::max(depth, depths[below]);
            if (!reaches[below]) continue;
            reachesAction = true;
            listed.push_back(consumer);
            paths[i].visits = cappedSum(paths[i].visits, cappedSum(1, paths[below].visits));
            paths[i].longest = std::max(paths[i].longest, 1 + paths[below].longest);
            paths[i].widest = std::max({paths[i].widest, paths[below].listed, paths[below].widest});
        }
        paths[i].listed = static_cast<int64_t>(listed.size());
        if (depth + 1 > kMaxGraphDepth) throw std::length_error("model graph too deep");
        reaches[i] = reachesAction;
        depths[i] = depth + 1;
        // Only these can ever count holders below them (reachedFrom lists nothing else), so a flush that
        // skips the rest skips only consumers whose holdersBelow stays 0.
        layer->flushConsumers.assign(listed.begin(), listed.end());
        layer->flushesListed = true;
        layer->holdersBelow = 0;
        layer->reachedFrom.clear();
    }
    linkFlushHolders(inFileOrder, places);
    FlushVisits visits;
    for (size_t i = 0; i < inFileOrder.size(); ++i)
        if (reaches[i]) visits.emplace(inFileOrder[i], paths[i]);
    return visits;
}

// Floats a layer just read holds as an object, with its name and links (see layerObjectBytes).
int64_t objectFloatsOf(const BaseLayer<float>& layer, int32_t typeCode, const std::string& name) {
    int64_t bytes = cappedSum(layerObjectBytes(typeCode), static_cast<int64_t>(name.size()));
    if (const auto* joining = dynamic_cast<const BaseQueuedLayer<float>*>(&layer))
        bytes = cappedSum(bytes, cappedProduct(static_cast<int64_t>(joining->inputs.size()), kJoinLinkBytes));
    return ceilDivide(bytes, sizeof(float));
}

// The delay of what reaches the output layer, wired last: branches that end elsewhere are left out.
int32_t outputLatency(const std::vector<BaseLayer<float>*>& inFileOrder) {
    for (auto layer = inFileOrder.rbegin(); layer != inFileOrder.rend(); ++layer) {
        const auto& consumers = (*layer)->consumers;
        (*layer)->reachesOutput = std::any_of(consumers.begin(), consumers.end(),
                                              [](const BaseLayer<float>* consumer) { return consumer->reachesOutput; });
    }
    LatencyQuery query;
    return inFileOrder.front()->latencyFrames(1);
}

}  // namespace

template <typename T>
NeuralModel<T>::NeuralModel() {
    inputLayer = std::make_shared<InputLayer<T>>();
    layers[kInputName] = inputLayer;
    outputLayer = std::make_shared<OutputLayer<T>>();
    inputLayer->addConsumer(outputLayer.get());
    layers[kOutputName] = outputLayer;
}

template <typename T>
bool NeuralModel<T>::read(const std::shared_ptr<BinaryInputStream>& stream) {
    try {
        return readFile(std::make_shared<CheckedInputStream>(stream));
    } catch (const std::exception&) {
        return false;
    }
}

template <typename T>
bool NeuralModel<T>::readFile(const std::shared_ptr<BinaryInputStream>& stream) {
    outputMode = 0;
    layers.clear();
    inputLayer = std::make_shared<InputLayer<T>>();
    layers[kInputName] = inputLayer;
    stream->setPosition(0);

    if (!isKnownMagic(readModelString(*stream))) return false;
    const int32_t version = stream->readInt32();
    if (version < kMinModelFileVersion) return false;
    modelId = stream->readInt16();
    sampleRate = stream->readDouble();
    numInputChannels = stream->readInt8();
    inputPacking = stream->readInt8();
    historyLength = 1;
    if (!readPacking(*stream, true)) return false;
    if (!checkHeaderLimits()) return false;
    refillHistory();

    outputMode = stream->readInt8();
    numOutputChannels = stream->readInt8();
    outputNames.clear();  // a model read again takes only the new file's names
    if (version >= kVersionOutputNames) {
        outputCount = stream->readInt8();
        for (int32_t i = 0; i <= outputCount; ++i) outputNames.push_back(readModelString(*stream));
    } else {
        outputCount = 1;
        outputNames.push_back("Processed");
        outputNames.push_back("Residual");
    }
    outputPacking = stream->readInt8();
    if (!readPacking(*stream, false)) return false;

    fftSize = stream->readInt16();
    frameSize = version >= kVersionFrameSize ? stream->readInt16() : fftSize;
    hopSize = stream->readInt16();
    featureCount = inputPacking == BandedRealImaginary ? (numBins - splitBin) / bandWidth + splitBin
                                                       : numBins + 3 * splitBin;

    std::vector<BaseLayer<T>*> inFileOrder{inputLayer.get()};
    objectFloats = 0;
    const int32_t layerCount = stream->readInt32();
    for (int32_t i = 0; i < layerCount; ++i) {
        const std::string name = readModelString(*stream);
        const int32_t typeCode = stream->readInt16();
        const LayerFactory factory = findLayerFactory(typeCode);
        if (factory == nullptr) return false;
        // A second layer under one name would leave the first wired into the graph but unreachable by name.
        // Building the layer only looks names up, so the place found for the new one stays good.
        const auto place = layers.lower_bound(name);
        if ((place != layers.end() && place->first == name) || name == kOutputName) return false;
        auto layer = factory(layers, stream, version);
        // Counted as they come, so that a file of millions of tiny records fails before it has built them all.
        objectFloats = cappedSum(objectFloats, objectFloatsOf(*layer, typeCode, name));
        if (objectFloats > kMaxFrameMemory) return false;
        inFileOrder.push_back(layer.get());
        layers.emplace_hint(place, name, std::move(layer));
    }
    const FlushVisits flushVisits = prepareGraph(inFileOrder);

    outputLayer = std::make_shared<OutputLayer<T>>(layers, stream);
    outputLayer->holdersBelow = 0;
    layers[kOutputName] = outputLayer;
    latencyFrames = outputLatency(inFileOrder);
    inFileOrder.push_back(outputLayer.get());
    flowGraph_ = FlowGraph(inFileOrder, flushVisits);
    acceptedPushes_.clear();
    return frameCostWithinLimits();
}

// One packed frame through the graph, and the spectra its results unpack into: frames of the model's FFT
// size, or of every bin the model packs when that is more.
template <typename T>
bool NeuralModel<T>::frameCostWithinLimits() {
    frameCost = {.memory = objectFloats};
    const FrameFlow packed{featureCount, packedColumns()};
    FrameCost packing;
    addFramePasses(packing, packed, 1);
    packing.addWork(cappedProduct(packed.values(), kSpectrumValueCost));
    if (inputPacking == BandedRealImaginary)
        packing.addWork(cappedProduct(numBins - splitBin, packedColumns(), kBandedBinCost));
    frameCost.addFrames(packing, 1.0, 1);
    GraphFlow result = followFrames(flowGraph_, packed, 1, frameCost);
    outputTiming = result.timing;
    resultColumns = cappedProduct(result.timing.burst, result.shape.columns);
    // Each result frame unpacks into spectra of the model's FFT size, or of every bin it packs when that is more.
    const int64_t unpackedPerFrame = cappedProduct(result.shape.columns, countedUnpackBins(), 2);
    frameCost.addFrames({cappedProduct(unpackedPerFrame, kSpectrumValueCost), unpackedPerFrame},
                        result.timing.rate.value(), result.timing.burst);
    if (!costWithinLimits(frameCost)) return false;
    heldFrameLimits_.clear();
    applyHolds(result);
    prepareLayers(result);
    // The header's frames, one a push, are what the processor pushes and what the tensor road pushes first.
    acceptedPushes_.push_back({packed.rows, packed.columns, 1});
    return true;
}

template <typename T>
bool NeuralModel<T>::costWithinLimits(const ModelCost& cost) const {
    return cost.work <= workPerFrameLimit() && cost.pushWork <= kMaxPushWork && cost.memory <= kMaxFrameMemory;
}

// Limits only grow: frames held after a push of many frames may still be waiting when smaller pushes follow.
template <typename T>
void NeuralModel<T>::applyHolds(const GraphFlow& flow) {
    if (heldFrameLimits_.size() != flow.holds.size()) heldFrameLimits_ = flow.holds;
    for (size_t i = 0; i < flow.holds.size(); ++i) {
        std::vector<int64_t>& limits = heldFrameLimits_[i].limits;
        for (size_t k = 0; k < limits.size() && k < flow.holds[i].limits.size(); ++k)
            limits[k] = std::max(limits[k], flow.holds[i].limits[k]);
        heldFrameLimits_[i].layer->setHeldFrameLimits(limits);
    }
}

// The graph was bounded for the header's frames; a tensor of another shape is followed through it again
// before it is pushed. Its frames are bounded one by one, as the header's are: a tensor of many frames asks
// for that many frames' work. The frames one push brings decide what layers may hold, and what a push of more
// frames set them to holds for fewer, so a shape pushed with no more frames than before is taken at once:
// a host whose pushes vary in frame count runs no analysis once it has pushed its largest.
template <typename T>
void NeuralModel<T>::checkPush(int32_t frames, int32_t rows, int32_t columns) {
    const auto accepted = std::find_if(acceptedPushes_.begin(), acceptedPushes_.end(), [&](const AcceptedShape& shape) {
        return shape.rows == rows && shape.columns == columns;
    });
    if (accepted != acceptedPushes_.end() && frames <= accepted->frames) return;
    const FrameFlow frame{rows, columns};
    GraphFlow flow;
    try {
        ModelCost cost{.memory = objectFloats};
        flow = followFrames(flowGraph_, frame, 1, cost);
        if (!costWithinLimits(cost))
            throw std::invalid_argument("model: frames of this shape would cost past the model bounds");
        if (frames > 1) {
            ModelCost many{.memory = objectFloats};
            flow = followFrames(flowGraph_, frame, frames, many);
        }
    } catch (const std::length_error& error) {
        throw std::invalid_argument(std::string("model: ") + error.what());
    }
    applyHolds(flow);
    prepareLayers(flow);
    if (accepted != acceptedPushes_.end()) accepted->frames = frames;
    else acceptedPushes_.push_back({rows, columns, std::max(frames, 1)});
}

// Allocated here rather than at the frames' first push: a layer behind a delay or a stride would otherwise
// allocate and zero-fill on the host's audio thread pushes after create.
template <typename T>
void NeuralModel<T>::prepareLayers(const GraphFlow& flow) {
    for (const LayerFrames& frames : flow.reached) frames.layer->prepare(frames.inputs, frames.timing);
}

template <typename T>
int64_t NeuralModel<T>::workPerFrameLimit() const {
    const double framesPerSecond = sampleRate / hopSize;
    if (!(hopSize > 0 && std::isfinite(framesPerSecond) && framesPerSecond > 0.0)) return kMaxPushWork;
    return cappedScale(kMaxWorkPerSecond, 1.0 / framesPerSecond);
}

template <typename T>
bool NeuralModel<T>::readPacking(BinaryInputStream& stream, bool isInput) {
    const int32_t code = isInput ? inputPacking : outputPacking;
    int32_t split = 0, count = 0, frames = 0, band = 0;
    switch (code) {
    case Magnitude:
    case RealImaginary:
        count = stream.readInt16();
        break;
    case SplitRectified:
        split = stream.readInt16();
        count = stream.readInt16();
        break;
    case SplitHistory:
        split = stream.readInt16();
        count = stream.readInt16();
        frames = stream.readInt16();
        stream.readInt16();  // frames skipped: not used by this packing's readers
        break;
    case BandedRealImaginary:
        split = stream.readInt16();
        count = stream.readInt16();
        band = stream.readInt8();
        break;
    default:
        return false;
    }
    if (!isInput) return true;
    splitBin = split;
    numBins = split + count;
    if (code == SplitHistory) historyLength = frames;
    if (code == BandedRealImaginary) bandWidth = band;
    return true;
}

// Header values the packing divides by, walks or allocates from.
template <typename T>
bool NeuralModel<T>::checkHeaderLimits() const {
    if (numInputChannels < 1 || numBins < 1 || historyLength < 1 || splitBin < 0 || splitBin > numBins) return false;
    if (int64_t{historyLength} * numInputChannels * numBins > kMaxHistoryValues) return false;
    if (inputPacking == BandedRealImaginary && (bandWidth < 1 || (numBins - splitBin) % bandWidth != 0)) return false;
    return true;
}

template <typename T>
void NeuralModel<T>::refillHistory() {
    history.clear();
    for (int32_t i = 0; i < historyLength; ++i) {
        ComplexSignal32 frame(numInputChannels, numBins, makeComplexSignal32Data(numInputChannels, numBins));
        frame.fill({0.0f, 0.0f});
        history.push_back(std::move(frame));
    }
}

template <typename T>
void NeuralModel<T>::reset() {
    for (auto& [name, layer] : layers) layer->reset();
    refillHistory();
}

template class NeuralModel<float>;

}  // namespace tarvo
