#pragma once
// The points the calibration benchmark measures: every layer kind across its shape axes, the shapes that
// stress one term of the count each, real models, and processor stages across their sizes.

#include <functional>
#include <string>
#include <vector>

#include "ModelFileWriter.h"

namespace tarvo::bench {

struct CalibrationPoint {
    std::string kind;  // what the summary groups it under
    std::string name;
    std::function<test::ModelFile()> build;
    int pushes = 10;  // timed, after the warm-up
};

// A processor running one mask model of `busses` stems (or a separator of `models` copies of it): the
// model's FFT size, hop and rate, and the processor's rate as a power of two times the model's, which scales
// the sizes.
struct ProcessorPoint {
    int models = 1;
    double modelRate = 48000.0;
    int modelFft = 1024;
    int modelHop = 256;
    int rateScale = 1;
    int busses = 1;
    int channels = 2;
    bool shaping = false;
    int pushes = 10;
    std::string name{};  // made from the sizes
};

std::vector<CalibrationPoint> layerSweep();
std::vector<CalibrationPoint> specialShapes();
// Input packing that sums bands of bins, at band widths 1 to 127 over 1 to 127 channels.
std::vector<CalibrationPoint> packingSweep();
// Frames whose layers each read less than a core's caches hold but together far more than the last level.
std::vector<CalibrationPoint> workingSetShapes();
std::vector<ProcessorPoint> processorSweep();
// Separators of several tiny models, each on its worker, at hops from 1 to 1,024 and rates from 48 to 192 kHz.
std::vector<ProcessorPoint> separatorSweep();

}  // namespace tarvo::bench
