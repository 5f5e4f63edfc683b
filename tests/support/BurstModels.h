#pragma once
// Separators whose blocks go down in time and come back up through upsamplers: an encoder strided in time
// and folding bins into channels, blocks that each take their input down by 2 four times with depthwise
// convolutions and back up with transposed convolutions, and a decoder that gives the frames and bins back.
// On the way up a block either sums each level with the one above before going further up, which makes the
// frames wait for their level's, or brings every level straight up through a chain of its own and sums them
// all at the top, so that one frame of the deepest level comes back as a burst of 16 within one push.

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
    bool chains = false;  // every level straight up through a chain of its own
};

// One block: a 1x1 convolution, then `levels` depthwise convolutions each taking every other frame, brought
// back up by transposed convolutions of stride 2; a 1x1 convolution of the ReLU of the sum of the levels,
// summed with the block's input.
inline std::string upsampledBlock(FamilyGraph& g, const std::string& input, const UpsampledShape& shape) {
    constexpr ConvStep kPointwise{.kernelTime = 1, .kernelFreq = 1};
    constexpr ConvStep kHalve{.kernelTime = 2, .kernelFreq = 5, .timeStride = 2, .depthwise = true};
    constexpr ConvStep kDouble{.kernelTime = 2, .kernelFreq = 1, .timeStride = 2};
    std::vector<std::string> levels{g.relu(g.conv(input, shape.width, kPointwise))};
    for (int k = 1; k <= shape.levels; ++k) levels.push_back(g.relu(g.conv(levels.back(), shape.width, kHalve)));
    std::string top;
    if (shape.chains) {
        for (size_t k = 1; k < levels.size(); ++k)
            for (size_t up = 0; up < k; ++up) levels[k] = g.transposedConv(levels[k], shape.width, kDouble);
        top = g.add(levels);
    } else {
        top = levels.back();
        for (size_t k = levels.size() - 1; k > 0; --k)
            top = g.add({g.transposedConv(top, shape.width, kDouble), levels[k - 1]});
    }
    return g.add({input, g.conv(g.relu(top), shape.width, kPointwise)});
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
