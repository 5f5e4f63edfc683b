#include "CalibrationMeasure.h"

#include <cstdio>
#include <map>
#include <memory>

#if defined(__linux__)
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "MemoryInputStream.h"
#include "ModelBenchSupport.h"
#include "ModelFamilies.h"
#include "platform/BlockSizeClasses.h"

namespace tarvo::bench {

int64_t residentBytes() {
#if defined(__linux__)
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return int64_t{resident} * sysconf(_SC_PAGESIZE);
#else
    return 0;
#endif
}

// Blocks past the largest class the library recycles come from the system every time. Once the C library's
// mapping threshold has risen past them, which depends on what ran before in the process, its heap hands them
// out again with their pages already in; pinned at that class, each is mapped afresh, its pages faulting in as
// the count takes it, while smaller blocks stay in the heap and are not trimmed between pushes.
void pinHeapThresholds() {
#if defined(__GLIBC__)
    static const bool pinned = [] {
        const int largestClass = static_cast<int>(platform::sizeClassBytes(platform::kNumSizeClasses - 1));
        return mallopt(M_MMAP_THRESHOLD, largestClass) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
    }();
    (void)pinned;
#endif
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool loadModel(NeuralModel<float>& model, const test::ModelFile& file) {
    return model.read(std::make_shared<test::MemoryInputStream>(file.bytes()));
}

ComplexSignal32 spectrumFor(const NeuralModel<float>& model) {
    return spectrumFrame(model.numInputChannels, std::max(model.fftSize / 2 + 1, model.numBins));
}

double timedPush(NeuralModel<float>& model, const ComplexSignal32& frame, std::vector<ComplexSignal32>& out) {
    const auto start = std::chrono::steady_clock::now();
    model.processFrameInto(frame, out);
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(out.data());
    return seconds;
}

double warmUp(NeuralModel<float>& model, const ComplexSignal32& frame, std::vector<ComplexSignal32>& out) {
    const double first = timedPush(model, frame, out);
    for (int64_t i = 0; i < int64_t{model.latencyFrames} + 3; ++i) model.processFrameInto(frame, out);
    return first;
}

// The fastest of several rounds, as the points keep theirs, so that disturbed rounds do not skew every point's
// vs_conv; measured again once a minute, so that a machine whose speed drifts over a long sweep (a virtual
// machine's neighbours) is compared with itself at about the same time.
static double measureConvSecondsPerUnit() {
    NeuralModel<float> model;
    if (!loadModel(model, test::convStack(512, 8, 64).file)) return 0.0;
    const ComplexSignal32 frame = spectrumFor(model);
    std::vector<ComplexSignal32> out;
    warmUp(model, frame, out);
    constexpr int kRounds = 9, kPushes = 20;
    double fastest = 0.0;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPushes; ++i) model.processFrameInto(frame, out);
        const double perPush = secondsSince(start) / kPushes;
        fastest = r == 0 ? perPush : std::min(fastest, perPush);
    }
    return fastest / static_cast<double>(model.frameCost.work);
}

double convSecondsPerUnit() {
    constexpr double kRemeasureSeconds = 60.0;
    static double secondsPerUnit = 0.0;
    static std::chrono::steady_clock::time_point measured;
    if (secondsPerUnit == 0.0 || secondsSince(measured) > kRemeasureSeconds) {
        secondsPerUnit = measureConvSecondsPerUnit();
        measured = std::chrono::steady_clock::now();
    }
    return secondsPerUnit;
}

CalibrationFigures figuresOf(const PushTimes& times, const ModelCost& cost, int64_t rssGrowth, int64_t liveGrowth) {
    // After the point's own readings, so that a process that runs one point measures its memory alone.
    const double yardstick = convSecondsPerUnit();
    CalibrationFigures f;
    f.sPerUnit = times.total / static_cast<double>(std::max<int64_t>(times.count, 1)) /
                 static_cast<double>(std::max<int64_t>(cost.work, 1));
    f.pushSPerUnit = times.slowest / static_cast<double>(std::max<int64_t>(cost.pushWork, 1));
    // The process holds the weights the file stores as well, which count apart from the memory bound.
    const int64_t held = cappedSum(cost.memory, cost.weights);
    f.rssPerFloat = static_cast<double>(rssGrowth) / static_cast<double>(std::max<int64_t>(held, 1));
    f.liveVsCounted = static_cast<double>(liveGrowth) / (4.0 * static_cast<double>(std::max<int64_t>(held, 1)));
    f.vsConv = yardstick > 0.0 ? f.sPerUnit / yardstick : 0.0;
    f.vsConvPush = yardstick > 0.0 ? f.pushSPerUnit / yardstick : 0.0;
    return f;
}

void setCounters(benchmark::State& state, const CalibrationFigures& figures, const ModelCost& cost) {
    state.counters["s_per_unit"] = figures.sPerUnit;
    state.counters["push_s_per_unit"] = figures.pushSPerUnit;
    state.counters["rss_bytes_per_float"] = figures.rssPerFloat;
    state.counters["vs_conv"] = figures.vsConv;
    state.counters["push_vs_conv"] = figures.vsConvPush;
    state.counters["live_vs_counted"] = figures.liveVsCounted;
    state.counters["work"] = static_cast<double>(cost.work);
    state.counters["pushWork"] = static_cast<double>(cost.pushWork);
    state.counters["memory"] = static_cast<double>(cost.memory);
    state.counters["weights"] = static_cast<double>(cost.weights);
}

namespace {

struct Extreme {
    double value = 0.0;
    std::string point;
};

struct KindWorst {
    int points = 0;
    Extreme highest, lowest, highestPush, highestRss, highestLive;

    void note(const std::string& point, const CalibrationFigures& f) {
        const auto keep = [&point](Extreme& e, double value, bool better) {
            if (e.point.empty() || better) e = {value, point};
        };
        keep(highest, f.vsConv, f.vsConv > highest.value);
        keep(lowest, f.vsConv, f.vsConv < lowest.value);
        keep(highestPush, f.vsConvPush, f.vsConvPush > highestPush.value);
        keep(highestRss, f.rssPerFloat, f.rssPerFloat > highestRss.value);
        keep(highestLive, f.liveVsCounted, f.liveVsCounted > highestLive.value);
        ++points;
    }
};

// Printed when the program ends, after every point that ran.
class CalibrationSummary {
public:
    ~CalibrationSummary() {
        if (kinds_.empty()) return;
        std::printf("\nCost calibration, worst point per kind (vs_conv: seconds per unit over the conv stack's;"
                    " push: slowest push's; live/counted: live bytes of blocks over counted bytes)\n"
                    "%-22s %4s  %-48s %-48s %-48s %-48s %s\n", "kind", "pts", "highest vs_conv", "lowest vs_conv",
                    "highest push vs_conv", "highest rss B/float", "highest live/counted");
        Extreme worstLive;
        for (const auto& [kind, w] : kinds_) {
            std::printf("%-22s %4d  %-48s %-48s %-48s %-48s %s\n", kind.c_str(), w.points, cell(w.highest).c_str(),
                        cell(w.lowest).c_str(), cell(w.highestPush).c_str(), cell(w.highestRss).c_str(),
                        cell(w.highestLive).c_str());
            if (worstLive.point.empty() || w.highestLive.value > worstLive.value) worstLive = w.highestLive;
        }
        std::printf("worst live/counted over every point: %s\n", cell(worstLive).c_str());
        std::fflush(stdout);
    }

    void note(const std::string& kind, const std::string& point, const CalibrationFigures& f) {
        kinds_[kind].note(point, f);
    }

private:
    static std::string cell(const Extreme& e) {
        char text[96];
        std::snprintf(text, sizeof text, "%8.3g %s", e.value, e.point.c_str());
        return text;
    }

    std::map<std::string, KindWorst> kinds_;
};

CalibrationSummary& summary() {
    static CalibrationSummary table;
    return table;
}

}  // namespace

void noteCalibration(const std::string& kind, const std::string& point, const CalibrationFigures& figures) {
    summary().note(kind, point, figures);
    // One line a point, random seeds too, so that several sweeps can be merged (tools/calibration_table.py).
    std::printf("calibration point %s %s vs_conv %.4g push_vs_conv %.4g\n", kind.c_str(), point.c_str(),
                figures.vsConv, figures.vsConvPush);
}

}  // namespace tarvo::bench
