#include "CalibrationSweep.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "AllLayersModel.h"
#include "BandedModels.h"
#include "HostileShapes.h"
#include "ModelFamilies.h"
#include "SweepGraph.h"

namespace tarvo::bench {

namespace {

using test::SweepConv;
using test::SweepGraph;
using Layer = std::function<std::string(SweepGraph&, const std::string&)>;

// The heavy points come at a hop of 1,024, so that the bound per second lets them load.
constexpr int kHop = 1024;

struct Frame {
    int rows;
    int channels;
};

// Frames from one value to millions, in one channel and across many, on both sides of each cache size.
constexpr Frame kFrames[] = {{1, 1},     {64, 1},   {1024, 1},  {16384, 1}, {1 << 20, 1},
                             {127 * 32767, 1}, {256, 16}, {1024, 64}, {16, 1024}, {4096, 256}};

std::string shapeName(Frame f) { return "R" + std::to_string(f.rows) + "xC" + std::to_string(f.channels); }

// `depth` layers of one kind in a row on frames of `frame`.
test::ModelFile stack(Frame frame, int depth, const Layer& layer) {
    SweepGraph g(frame.rows, frame.channels);
    std::string x = g.input();
    for (int i = 0; i < depth; ++i) x = layer(g, x);
    return g.file(x, kHop);
}

// Pushes of small frames take microseconds, where one interruption would be the mean: more of them.
int pushesFor(Frame f) { return int64_t{f.rows} * f.channels < 4096 ? 100 : 10; }

CalibrationPoint point(std::string kind, std::string name, Frame frame, int depth, Layer layer, int pushes = 0) {
    return {std::move(kind), std::move(name), [=] { return stack(frame, depth, layer); },
            pushes > 0 ? pushes : pushesFor(frame)};
}

// Fewer layers on the widest frames, so that every point stays a short run.
int depthFor(Frame f, int depth) { return int64_t{f.rows} * f.channels >= (1 << 20) ? std::max(depth / 2, 1) : depth; }

void everyFrame(std::vector<CalibrationPoint>& points, const std::string& kind, int depth, const Layer& layer) {
    for (Frame f : kFrames) points.push_back(point(kind, shapeName(f), f, depthFor(f, depth), layer));
}

void elementWise(std::vector<CalibrationPoint>& points) {
    using namespace test::all_layers;
    const std::pair<const char*, int> plain[] = {{"ReLU", kReLU}, {"ELU", kELU}, {"Sigmoid", kSigmoid},
                                                 {"HardSigmoid", kHardSigmoid}, {"Softplus", kSoftplus}};
    for (const auto& [kind, code] : plain)
        everyFrame(points, kind, 8, [code](SweepGraph& g, const std::string& x) { return g.activation(x, code); });
    everyFrame(points, "LeakyReLU", 8, [](SweepGraph& g, const std::string& x) { return g.leakyReLU(x); });
    everyFrame(points, "NormAffine", 8, [](SweepGraph& g, const std::string& x) { return g.norm(x, 0); });
    everyFrame(points, "NormRms", 8, [](SweepGraph& g, const std::string& x) { return g.norm(x, kRmsMode); });
    everyFrame(points, "ARPreNorm", 8, [](SweepGraph& g, const std::string& x) { return g.arPreNorm(x); });
    everyFrame(points, "PreNorm", 8, [](SweepGraph& g, const std::string& x) { return g.preNorm(x, 3); });
    for (int taps : {1, 64, 1024})
        points.push_back(point("PreNorm", "Taps" + std::to_string(taps), {1024, 16}, 8,
                               [taps](SweepGraph& g, const std::string& x) { return g.preNorm(x, taps); }));
}

void separable(std::vector<CalibrationPoint>& points) {
    everyFrame(points, "SeparableChannelConv", 4,
               [](SweepGraph& g, const std::string& x) { return g.separableChannelConv(x, 3, 3); });
    const std::pair<int, int> taps[] = {{1, 1}, {9, 1}, {33, 1}, {127, 1}, {1, 33}, {1, 127}, {33, 33}};
    for (auto [time, freq] : taps) {
        const std::string name = "T" + std::to_string(time) + "F" + std::to_string(freq);
        for (Frame f : {Frame{1024, 16}, Frame{65536, 4}})
            points.push_back(point("SeparableChannelConv", name + shapeName(f), f, 2,
                                   [time, freq](SweepGraph& g, const std::string& x) {
                                       return g.separableChannelConv(x, time, freq);
                                   }));
    }
}

// Each join reads the running frames and `inputs - 1` branches of the input, made once by ReLUs.
test::ModelFile joinStack(Frame frame, int inputs, int depth, bool concat, int operation) {
    SweepGraph g(frame.rows, frame.channels);
    std::vector<std::string> branches;
    for (int i = 1; i < inputs; ++i) branches.push_back(g.activation(g.input(), test::all_layers::kReLU));
    std::string x = g.input();
    for (int d = 0; d < depth; ++d) {
        std::vector<std::string> in{x};
        in.insert(in.end(), branches.begin(), branches.end());
        x = concat ? g.concat(in) : g.arithmetic(in, operation);
        if (concat) x = g.conv(x, {.outChannels = frame.channels});  // back to the width the branches have
    }
    return g.file(x, kHop);
}

void joins(std::vector<CalibrationPoint>& points) {
    const char* names[] = {"Multiply", "Divide", "Add", "Subtract"};
    for (int op = 0; op < 4; ++op)
        for (Frame f : kFrames)
            points.push_back({"Arithmetic", std::string(names[op]) + "2" + shapeName(f),
                              [f, op] { return joinStack(f, 2, depthFor(f, 8), false, op); }, pushesFor(f)});
    for (int inputs : {8, 32})
        for (Frame f : {Frame{1, 1}, Frame{1024, 16}, Frame{65536, 4}})
            points.push_back({"Arithmetic", "Add" + std::to_string(inputs) + shapeName(f),
                              [f, inputs] { return joinStack(f, inputs, 4, false, 2); }, pushesFor(f)});
    for (int inputs : {2, 8, 32})
        for (Frame f : {Frame{1, 1}, Frame{1024, 1}, Frame{1024, 16}, Frame{65536, 4}, Frame{16, 1024}})
            points.push_back({"Concat", std::to_string(inputs) + "Inputs" + shapeName(f),
                              [f, inputs] { return joinStack(f, inputs, 1, true, 0); }, pushesFor(f)});
}

Layer convLayer(SweepConv step) {
    return [step](SweepGraph& g, const std::string& x) { return g.conv(x, step); };
}

void convolutions(std::vector<CalibrationPoint>& points) {
    const SweepConv k3x3{.kernelTime = 3, .kernelFreq = 3};
    for (Frame f : {Frame{4096, 1}, Frame{4096, 4}, Frame{1024, 16}, Frame{256, 64}, Frame{64, 256}, Frame{16, 1024}})
        points.push_back(point("Conv", "3x3" + shapeName(f), f, 2, convLayer(k3x3)));
    for (int rows : {1, 16, 256, 65536, 1 << 20})  // 4,096 rows are among the widths above
        points.push_back(point("Conv", "3x3" + shapeName({rows, 4}), {rows, 4}, 2, convLayer(k3x3)));
    for (int taps : {1, 9, 33, 129, 513})
        points.push_back(point("Conv", "Freq" + std::to_string(taps) + "R1024xC16", {1024, 16}, 2,
                               convLayer({.kernelFreq = taps})));
    for (int taps : {1, 9, 33, 127})
        points.push_back(point("Conv", "Time" + std::to_string(taps) + "R256xC16", {256, 16}, 2,
                               convLayer({.kernelTime = taps})));
    for (int dilation : {4, 16, 64})
        points.push_back(point("Conv", "Dilation" + std::to_string(dilation) + "R256xC16", {256, 16}, 2,
                               convLayer({.kernelTime = 3, .dilation = dilation})));
    for (int stride : {2, 8, 127})  // pushes span whole strides, so the mean is the rate's
        points.push_back(point("Conv", "TimeStride" + std::to_string(stride) + "R256xC16", {256, 16}, 1,
                               convLayer({.kernelTime = stride, .timeStride = stride}),
                               stride * std::max(2, 20 / stride)));
    for (int stride : {2, 4, 16})
        points.push_back(point("Conv", "FreqStride" + std::to_string(stride) + "R4096xC16", {4096, 16}, 1,
                               convLayer({.kernelFreq = stride, .freqStride = stride})));
    for (int channels : {64, 256})
        points.push_back(point("Conv", "Depthwise3x3" + shapeName({1024, channels}), {1024, channels}, 2,
                               convLayer({.kernelTime = 3, .kernelFreq = 3, .depthwise = true})));
    // 16.8 million weights, each read once a frame.
    points.push_back(point("Conv", "Time16R1xC1024Weights16M", {1, 1024}, 1, convLayer({.kernelTime = 16}), 5));
}

void transposed(std::vector<CalibrationPoint>& points) {
    for (int channels : {1, 16, 64, 256})
        points.push_back(point("TransposedConv", "3x3" + shapeName({256, channels}), {256, channels}, 2,
                               [](SweepGraph& g, const std::string& x) {
                                   return g.transposedConv(x, {.kernelTime = 3, .kernelFreq = 3});
                               }));
    for (int stride : {2, 4, 16})
        points.push_back(point("TransposedConv", "FreqUp" + std::to_string(stride) + "R1024xC16", {1024, 16}, 1,
                               [stride](SweepGraph& g, const std::string& x) {
                                   return g.transposedConv(x, {.kernelFreq = stride, .freqStride = stride});
                               }));
    // Up in time and back down, so that results come once a model frame.
    for (int stride : {2, 8, 127})
        points.push_back(point("TransposedConv", "TimeUp" + std::to_string(stride) + "R256xC16", {256, 16}, 1,
                               [stride](SweepGraph& g, const std::string& x) {
                                   const SweepConv step{.kernelTime = stride, .timeStride = stride};
                                   return g.conv(g.transposedConv(x, step), {.timeStride = stride});
                               }));
}

void dense(std::vector<CalibrationPoint>& points) {
    // Up to 67 million weights, the most one tensor of a layer's state holds; channel widths on both sides of
    // a vector, since the kernel takes a step per row pair and vector of channels however few it fills.
    for (Frame f : {Frame{16, 1}, Frame{64, 1}, Frame{256, 1}, Frame{1024, 1}, Frame{256, 64}, Frame{2048, 4},
                    Frame{4096, 1}, Frame{8192, 1}, Frame{512, 2}, Frame{256, 17}, Frame{704, 32}, Frame{16, 1024}})
        points.push_back(point("Dense", shapeName(f), f, 1,
                               [](SweepGraph& g, const std::string& x) { return g.dense(x); }, f.rows >= 2048 ? 5 : 0));
}

void rescale(std::vector<CalibrationPoint>& points) {
    for (Frame f : {Frame{16, 1}, Frame{256, 16}, Frame{4096, 1}, Frame{4096, 64}, Frame{32767, 1}, Frame{32767, 16}})
        for (int taps : {1, 4, 32, 256}) {
            if (taps > f.rows) continue;
            points.push_back(point("FrequencyRescale", "Taps" + std::to_string(taps) + shapeName(f), f, 4,
                                   [f, taps](SweepGraph& g, const std::string& x) {
                                       return g.frequencyRescale(x, f.rows, taps);
                                   }));
        }
}

void attention(std::vector<CalibrationPoint>& points) {
    for (Frame f : {Frame{4096, 1}, Frame{1024, 16}, Frame{256, 64}, Frame{64, 256}, Frame{16, 1024}, Frame{65536, 4}})
        points.push_back(point("SelfAttention", shapeName(f), f, 2,
                               [](SweepGraph& g, const std::string& x) { return g.attention(x, 0, 0); }));
    for (int history : {4, 64, 256})
        for (Frame f : {Frame{1024, 16}, Frame{4096, 64}})
            points.push_back(point("SelfAttention", "History" + std::to_string(history) + shapeName(f), f, 1,
                                   [history](SweepGraph& g, const std::string& x) {
                                       return g.attention(x, 0, history);
                                   }));
    points.push_back(point("SelfAttention", "Delay100R1024xC16", {1024, 16}, 2,
                           [](SweepGraph& g, const std::string& x) { return g.attention(x, 100, 4); }));
}

test::ModelFile fileOf(const test::FamilyModel& model) { return model.file; }

}  // namespace

std::vector<CalibrationPoint> layerSweep() {
    std::vector<CalibrationPoint> points;
    convolutions(points);
    transposed(points);
    dense(points);
    rescale(points);
    attention(points);
    separable(points);
    elementWise(points);
    joins(points);
    return points;
}

std::vector<CalibrationPoint> specialShapes() {
    using test::JoinKind;
    return {
        // Flushes down ladders of 2^18 and 2^10 paths, one a push and 126 a push: each goes down one path to the
        // frame the last upsampler holds, when it holds one.
        {"Special", "FlushLadder18RungsOneFlushAPush", [] { return test::flushLadder(2, 18, 2); }, 20},
        {"Special", "FlushLadder10Rungs126FlushesAPush", [] { return test::flushLadder(127, 10, 127); }, 20},
        // 2^17 ReLUs, none of which can hold a frame, beside the upsampler a strided convolution's flushes are
        // for, at a hop of 2: 126 flushes in 127 pushes pass by all of them.
        {"Special", "FlushFanOut128KReLUsStride127", [] { return test::flushFanOut(127, 1 << 17, 2); }, 254},
        // The same ReLUs summed before the upsampler: each flush looks at all of them.
        {"Special", "FlushFanIn128KReLUsStride127", [] { return test::flushFanIn(127, 1 << 17, 2); }, 254},
        {"Special", "FlushFanIn4KReLUsStride127", [] { return test::flushFanIn(127, 1 << 12, 2); }, 254},
        // The widest joins a file can write, 32,767 inputs, and 4,096, a frame each every model frame.
        {"Special", "WideJoin32KReLUs", [] { return test::flushFanIn(1, 32767, kHop); }, 10},
        {"Special", "WideJoin4KReLUs", [] { return test::flushFanIn(1, 4096, kHop); }, 20},
        // 129,032 one-value frames a push through 3 upsamplers, 4 ReLUs and 3 strided convolutions.
        {"Special", "TinyFrameBurst129K", [] { return test::upsampledTinyFrames({127, 127, 8}, 4, kHop); }, 10},
        // The input holds 127 x 127 x 64 = 1,032,256 frames of one value while a branch at 1/127 of the rate,
        // through 64 attention layers of delay 127, catches up.
        {"Special", "JoinHolding1MTinyFrames", [] { return test::longHeldJoin({127}, 127, JoinKind::add, 64); }, 200},
        // 512 frequency taps on 520,192 rows into one channel, and 32 taps into each of 16 channels.
        {"Special", "WideFreqConv512Taps1Channel", [] { return test::wideFreqConv(512, 127 * 4096, 1, kHop); }, 10},
        {"Special", "WideFreqConv32Taps16Channels", [] { return test::wideFreqConv(512, 127 * 4096, 16, kHop); }, 10},
        {"Special", "WideFrames4MRows8ReLUs", [] { return test::wideFrames(127 * 32767, 8, 1024); }, 10},
        // The frequency upsampler that makes the wide rows above, alone (by 127, and by 4 from 32,512 bins);
        // 8,128 bins packed, through a 1x1 convolution and unpacked; wide frames without an upsampler.
        {"Special", "FreqUpsampler4MRows", [] { return test::wideFrames(127 * 32767, 0); }, 10},
        {"Special", "FreqUpsampler130KRows", [] { return test::wideFrames(127 * 1024, 0); }, 30},
        {"Special", "SpectrumPacking8KBins", [] { return test::wideFrames(127 * 64, 0); }, 100},
        {"Special", "WideFrames16KBins256Channels8ReLUs", [] { return test::wideChannelFrames(16384, 256, 8); }, 10},
        {"Special", "Frames1KBins64Channels8ReLUs", [] { return test::wideChannelFrames(1024, 64, 8); }, 50},
        // 256 frames of 1,024 x 64 of history, 16.8 million floats, read every frame.
        {"Special", "AttentionHistory256Frames", [] { return test::longAttentionHistory(256, 64, 1024, 256); }, 20},
        {"Special", "WideDense2048Bins", [] { return test::wideDense(2048); }, 50},
        {"Model", "ConvStack64x8Bins512", [] { return fileOf(test::convStack(512, 8, 64)); }, 30},
        {"Model", "ResidualW16N12Bins1024", [] { return fileOf(test::residualChain(1024, 16, 12)); }, 30},
        {"Model", "UNetWidth16To256Depth8Bins1024",
         [] { return fileOf(test::uNet(1024, test::doublingLevels(8, 16, 256))); }, 30},
        {"Model", "AttentionAdd64Bins1024",
         [] { return fileOf(test::delayedAttention(1024, 64, test::Join::add)); }, 30},
        {"Model", "AllLayerKinds", [] { return test::all_layers::allLayersModel({}); }, 30},
        // Separators whose flushes cross every residual sum or U-block, and whose upsamplers make bursts.
        {"Model", "StridedTcn128N24", [] { return fileOf(test::stridedTcn(1024, 128, 24)); }, 40},
        {"Model", "UBlockSeparator128N8", [] { return fileOf(test::uBlockSeparator(1024, 128, 8)); }, 40},
    };
}

namespace {

constexpr int64_t kMB = int64_t{1} << 20;

void oneBinConvChains(std::vector<CalibrationPoint>& points) {
    // Chains of 1 MB to a few hundred MB of weights.
    for (int channels : {64, 128, 256, 512})
        for (int layers : {4, 32, 128, 500}) {
            if (int64_t{4} * channels * channels * layers > 320 * kMB) continue;
            points.push_back({"WorkingSet", "Conv1x1R1xC" + std::to_string(channels) + "x" + std::to_string(layers),
                              [=] { return test::oneBinConvChain(layers, channels, kHop); }, 10});
        }
}

void preNormChains(std::vector<CalibrationPoint>& points) {
    for (int log2Taps : {10, 12, 13, 14, 15})
        for (int layers : {8, 128, 1000})
            points.push_back({"WorkingSet",
                              "PreNormTaps2^" + std::to_string(log2Taps) + "x" + std::to_string(layers),
                              [=] { return test::preNormChain(layers, kHop, log2Taps, log2Taps); }, 10});
}

void oneBinAttention(std::vector<CalibrationPoint>& points) {
    for (int channels : {256, 512, 1024, 2048, 4096})
        points.push_back({"WorkingSet", "AttentionR1xC" + std::to_string(channels),
                          [=] { return test::oneBinAttention(channels, {}, kHop); }, 20});
}

// Rows of 16 to 2,048 channels, 2 MB to 266 MB a frame, read by eight rescales each.
void wideRowRescales(std::vector<CalibrationPoint>& points) {
    for (int channels : {16, 256, 2048})
        for (int taps : {1, 16, 127})
            points.push_back({"WorkingSet",
                              "RescaleTaps" + std::to_string(taps) + "R32512xC" + std::to_string(channels) + "x8",
                              [=] { return test::wideRowRescales(256, 127, channels, 8, taps, kHop); }, 5});
}

}  // namespace

std::vector<CalibrationPoint> workingSetShapes() {
    std::vector<CalibrationPoint> points{
        // The hostile shapes at their own sizes and hops, and the attention bursts smaller.
        {"WorkingSet", "PreNorms1000Taps2^13To2^15Hop4", [] { return test::preNormChain(1000, 4); }, 10},
        {"WorkingSet", "Conv1x1R1xC248x500Hop4", [] { return test::oneBinConvChain(500, 248, 4); }, 10},
        {"WorkingSet", "AttentionR1xC4096Hop1", [] { return test::oneBinAttention(4096, {}, 1); }, 20},
        {"WorkingSet", "AttentionR1xC4096Burst64", [] { return test::oneBinAttention(4096, {8, 8}, 4096); }, 4},
        {"WorkingSet", "AttentionR1xC4096Burst256", [] { return test::oneBinAttention(4096, {16, 16}, 4096); }, 3},
        {"WorkingSet", "Rescales50Taps32R32512xC1536Hop256",
         [] { return test::wideRowRescales(256, 127, 1536, 50, 32, 256); }, 5},
    };
    oneBinConvChains(points);
    preNormChains(points);
    oneBinAttention(points);
    wideRowRescales(points);
    return points;
}

std::vector<ProcessorPoint> processorSweep() {
    std::vector<ProcessorPoint> points;
    const auto add = [&points](ProcessorPoint p, const std::string& what) {
        p.name = what + "Fft" + std::to_string(p.modelFft * p.rateScale) + "Hop" +
                 std::to_string(p.modelHop * p.rateScale) + "Busses" + std::to_string(p.busses) + "Ch" +
                 std::to_string(p.channels) + (p.shaping ? "Shaped" : "");
        points.push_back(p);
    };
    // The count holds a mask shaped at the costliest shaping a host may set, as much as the transforms at
    // every size, so every point runs it.
    // Transforms from 64 to 2^20: the largest at a rate 4, 16 and 64 times the model's 48 kHz.
    for (int fft : {64, 256, 1024, 4096, 16384})
        add({.modelFft = fft, .modelHop = fft / 4, .shaping = true}, "Transform");
    for (int scale : {4, 16, 64})
        add({.modelFft = 16384, .modelHop = 4096, .rateScale = scale, .shaping = true, .pushes = 4}, "Transform");
    // Hops down to one sample.
    for (int hop : {1, 4, 16, 64}) add({.modelFft = 1024, .modelHop = hop, .shaping = true}, "Hop");
    for (int hop : {1, 64}) add({.modelFft = 16384, .modelHop = hop, .shaping = true}, "Hop");
    add({.modelFft = 16384, .modelHop = 1, .rateScale = 64, .shaping = true, .pushes = 4}, "Hop");
    // Busses, one or two channels.
    for (int busses : {1, 2, 4, 8, 15})
        add({.modelFft = 4096, .modelHop = 1024, .busses = busses, .shaping = true}, "Busses");
    for (int channels : {1, 2}) {
        add({.modelFft = 4096, .modelHop = 1024, .busses = 15, .channels = channels, .shaping = true}, "Channels");
        add({.modelFft = 16384, .modelHop = 4096, .rateScale = 64, .busses = 4, .channels = channels, .shaping = true,
             .pushes = 4}, "Channels");
    }
    return points;
}

std::vector<CalibrationPoint> packingSweep() {
    std::vector<CalibrationPoint> points;
    // About 4,096 bins whatever the band width.
    for (int width : {1, 8, 127})
        for (int channels : {1, 16, 127}) {
            const int bands = 4096 / width;
            points.push_back({"BandedPacking",
                              "Band" + std::to_string(width) + "Bins" + std::to_string(bands * width) + "Ch" +
                                  std::to_string(channels),
                              [=] { return test::bandedPackingModel(width, bands, channels); },
                              channels > 16 ? 20 : 100});
        }
    return points;
}

std::vector<ProcessorPoint> separatorSweep() {
    std::vector<ProcessorPoint> points;
    for (int models : {2, 8, 15})
        for (int rate : {48000, 192000})
            for (int hop : {1, 16, 256, 1024}) {
                ProcessorPoint p{.models = models, .modelRate = static_cast<double>(rate), .modelFft = std::max(64, 4 * hop), .modelHop = hop};
                // Pushes of tiny frames take tens of microseconds, where one interruption would be the mean.
                p.pushes = hop <= 16 ? 400 : 100;
                p.name = "Separator" + std::to_string(models) + "ModelsFft" + std::to_string(p.modelFft) + "Hop" +
                         std::to_string(hop) + "Rate" + std::to_string(rate / 1000) + "k";
                points.push_back(p);
            }
    return points;
}

}  // namespace tarvo::bench
