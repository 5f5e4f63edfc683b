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

// A processor running one mask model of `busses` stems: the model's FFT size and hop, and the processor's
// rate as a power of two times the model's, which scales both.
struct ProcessorPoint {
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
// Frames whose layers each read less than a core's caches hold but together far more than the last level.
std::vector<CalibrationPoint> workingSetShapes();
std::vector<ProcessorPoint> processorSweep();

}  // namespace tarvo::bench
