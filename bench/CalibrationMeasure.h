#pragma once
// What the calibration benchmark measures of a model or a processor: seconds per counted unit on average
// and in the slowest push, both against the convolution yardstick measured in the same run, and bytes of
// resident memory per counted float, and live bytes of the library's blocks per counted byte; and the worst
// point of each kind, printed when the program ends.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ModelFileWriter.h"
#include "core/Signal.h"
#include "nn/GraphFlow.h"
#include "nn/NeuralModel.h"

namespace tarvo::bench {

// 0 where there is no /proc/self/statm.
int64_t residentBytes();
// Fixes the C library's heap thresholds, so that what a block from the system costs does not depend on the
// points run before.
void pinHeapThresholds();
// Hands freed memory back to the system, so that the next reading counts only what is held.
void releaseFreedMemory();

double secondsSince(std::chrono::steady_clock::time_point start);

struct PushTimes {
    double total = 0.0;
    double slowest = 0.0;
    int64_t count = 0;

    void add(double seconds) {
        total += seconds;
        slowest = std::max(slowest, seconds);
        ++count;
    }
};

bool loadModel(NeuralModel<float>& model, const test::ModelFile& file);
ComplexSignal32 spectrumFor(const NeuralModel<float>& model);
// Past every delay, so that every timed push runs the whole graph; returns the seconds of the first push,
// which also makes the layers' state.
double warmUp(NeuralModel<float>& model, const ComplexSignal32& frame, std::vector<ComplexSignal32>& out);
double timedPush(NeuralModel<float>& model, const ComplexSignal32& frame, std::vector<ComplexSignal32>& out);

// Seconds per push over frameCost.work of a 64->64 3x3 convolution stack, its fastest round, measured again
// once a minute.
double convSecondsPerUnit();

struct CalibrationFigures {
    double sPerUnit = 0.0;
    double pushSPerUnit = 0.0;
    double rssPerFloat = 0.0;
    double vsConv = 0.0;
    double vsConvPush = 0.0;  // the slowest push's seconds per unit against the yardstick's mean
    double liveVsCounted = 0.0;  // live bytes of blocks over 4 bytes a counted float (memory and weights)
};

// rssGrowth and liveGrowth: resident bytes and live bytes of the library's blocks gained since before the
// load, read while the model is still held.
CalibrationFigures figuresOf(const PushTimes& times, const ModelCost& cost, int64_t rssGrowth, int64_t liveGrowth);
void setCounters(benchmark::State& state, const CalibrationFigures& figures, const ModelCost& cost);

// Keeps the worst figures of each kind of point; the table goes to stdout when the program ends.
void noteCalibration(const std::string& kind, const std::string& point, const CalibrationFigures& figures);

}  // namespace tarvo::bench
