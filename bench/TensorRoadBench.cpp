// Tensor pushes whose frame count changes from call to call, against steady pushes of one frame, on the
// same model in the same run: a host's blocks need not hold the same number of frames every call, and once
// it has pushed its largest, a push should cost what its frames cost. Models: three convolutions, and a
// chain of 1,000 ReLUs between two convolutions, where redoing the graph's analysis per push would show.
// Counters:
//   us_per_frame  mean microseconds per frame over the varying pushes
//   vs_steady     that over the same figure for pushes of one frame each, measured alternately with them
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FamilyGraph.h"
#include "MemoryInputStream.h"
#include "RandomValues.h"
#include "core/Tensor.h"
#include "nn/NeuralModel.h"

namespace tarvo::bench {
namespace {

using test::FamilyGraph;

test::ModelFile convolutions(int relus) {
    FamilyGraph g(64);
    std::string x = g.conv("input", 16);
    x = g.conv(x, 16);
    for (int i = 0; i < relus; ++i) x = g.relu(x);
    return g.maskModel(g.conv(x, test::maskChannels(1))).file;
}

class TensorPushes {
public:
    explicit TensorPushes(const test::ModelFile& file) {
        if (!model_.read(std::make_shared<test::MemoryInputStream>(file.bytes())))
            throw std::runtime_error("model does not load");
        rows_ = model_.featureCount;
        columns_ = 2 * model_.numInputChannels;
        values_ = test::congruentialValues(static_cast<size_t>(kMostFrames) * rows_ * columns_, 3);
    }

    // Seconds for `frames` frames pushed in tensors of the given counts in turn.
    double seconds(const std::vector<int32_t>& counts, int frames) {
        const auto start = std::chrono::steady_clock::now();
        for (int pushed = 0, next = 0; pushed < frames; pushed += counts[next], next = (next + 1) % counts.size())
            push(counts[next]);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    static constexpr int32_t kMostFrames = 2;

private:
    void push(int32_t frames) {
        model_.checkPush(frames, rows_, columns_);
        input_.data = nullptr;
        input_.setShape({frames, rows_, columns_});
        std::copy(values_.begin(), values_.begin() + input_.numElements(), input_.mutableValues());
        model_.inputLayer->process(input_, nullptr);
        input_.data = nullptr;
        model_.outputLayer->takeResultInto(result_);
    }

    NeuralModel<float> model_;
    int32_t rows_ = 0;
    int32_t columns_ = 0;
    std::vector<float> values_;
    Tensor input_;
    Tensor result_;
};

void BM_TensorRoadVaryingFrames(benchmark::State& state) {
    TensorPushes pushes(convolutions(static_cast<int>(state.range(0))));
    const std::vector<int32_t> steady{1}, varying{1, 2};
    constexpr int kFrames = 64;
    pushes.seconds(varying, kFrames);  // both counts accepted before timing
    double steadySeconds = 0.0, varyingSeconds = 0.0;
    for (auto _ : state) {
        steadySeconds += pushes.seconds(steady, kFrames);
        varyingSeconds += pushes.seconds(varying, kFrames);
    }
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    state.counters["us_per_frame"] = varyingSeconds / frames * 1e6;
    state.counters["vs_steady"] = varyingSeconds / steadySeconds;
}
BENCHMARK(BM_TensorRoadVaryingFrames)->ArgName("relus")->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo::bench
