#pragma once
// Separators whose blocks go down in time and come back up through chains of upsamplers, so that one frame
// of the slowest level comes back as a burst of frames within one push: an encoder strided in time and
// folding bins into channels, blocks that each take their input down by 2 four times with depthwise
// convolutions and back up with transposed convolutions (a burst of 16 frames at the top of the chain),
// summing each level's frames on the way up, and a decoder that gives the frames and bins back.

#include <string>
#include <vector>

#include "FamilyGraph.h"

namespace tarvo::test {

struct UpsampledShape {
    int bins = 1024;
    int width = 128;   // channels of every block
    int fold = 4;      // bins the encoder folds into one
    int levels = 4;    // halvings in time within a block
    int encoderStride = 2;
};

// One block: a 1x1 convolution, then `levels` depthwise convolutions each taking every other frame, then
// transposed convolutions back up, each summed with the frames of the level it returns to; a 1x1
// convolution of the result summed with the block's input.
inline std::string upsampledBlock(FamilyGraph& g, const std::string& input, const UpsampledShape& shape) {
    constexpr ConvStep kPointwise{.kernelTime = 1, .kernelFreq = 1};
    std::vector<std::string> down{g.relu(g.conv(input, shape.width, kPointwise))};
    for (int k = 0; k < shape.levels; ++k)
        down.push_back(g.relu(g.conv(down.back(), shape.width,
                                     {.kernelTime = 2, .kernelFreq = 5, .timeStride = 2, .depthwise = true})));
    std::string up = down.back();
    for (int k = shape.levels - 1; k >= 0; --k)
        up = g.add({g.transposedConv(up, shape.width, {.kernelTime = 2, .kernelFreq = 1, .timeStride = 2}),
                    down[static_cast<size_t>(k)]});
    return g.add({input, g.conv(g.relu(up), shape.width, kPointwise)});
}

inline FamilyModel upsampledSeparator(int blocks, const UpsampledShape& shape = {}) {
    const ConvStep fold{.kernelTime = shape.encoderStride,
                        .kernelFreq = 2 * shape.fold,
                        .freqStride = shape.fold,
                        .timeStride = shape.encoderStride};
    FamilyGraph g(shape.bins);
    std::string x = g.relu(g.conv("input", shape.width, fold));
    for (int b = 0; b < blocks; ++b) x = upsampledBlock(g, x, shape);
    return g.maskModel(g.transposedConv(x, maskChannels(1), fold));
}

}  // namespace tarvo::test
