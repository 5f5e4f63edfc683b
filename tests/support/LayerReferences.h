#pragma once
// Naive double-precision models of the streaming layers, written with explicit loops from what each layer
// is meant to compute, so that the float implementations can be checked frame by frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "RandomValues.h"
#include "Tolerance.h"

namespace tarvo::test {

using ReferenceFrame = std::vector<double>;  // [F][Ch], row-major

// Keeps the frames of a stream since the last reset and answers "frame k" (zero before the stream began).
class FrameHistory {
public:
    explicit FrameHistory(size_t keep) : keep_(keep) {}

    void add(const ReferenceFrame& frame) {
        frames_.push_back(frame);
        if (frames_.size() > keep_) frames_.pop_front();
        ++count_;
    }
    // value of frame `index` (counted from the stream start) at element e; 0 for frames not yet seen
    double at(int64_t index, size_t e) const {
        const int64_t back = count_ - 1 - index;
        if (index < 0 || back < 0 || back >= static_cast<int64_t>(frames_.size())) return 0.0;
        return frames_[frames_.size() - 1 - static_cast<size_t>(back)][e];
    }
    int64_t count() const { return count_; }
    void clear() {
        frames_.clear();
        count_ = 0;
    }

private:
    size_t keep_;
    std::deque<ReferenceFrame> frames_;
    int64_t count_ = 0;
};

// y[f][co] = bias[f][co] + sum over ci of s[f][ci] * mix[ci][co], where s is the frame itself or, with H
// history weights, s[f][c] = sum over h of history[h][c] * frame(n - H + 1 + h)[f][c].
class AttentionReference {
public:
    AttentionReference(int bins, int channels, std::vector<double> mix, std::vector<double> bias,
                       std::vector<double> history, int delay)
        : bins_(bins), channels_(channels), mix_(std::move(mix)), bias_(std::move(bias)),
          history_(std::move(history)), historyLength_(static_cast<int>(history_.size()) / channels),
          delay_(delay), past_(static_cast<size_t>(historyLength_ > 0 ? historyLength_ : 1)) {}

    // Computes the next frame; true when the layer emits it.
    bool step(const ReferenceFrame& frame, ReferenceFrame& out) {
        past_.add(frame);
        const int64_t n = past_.count() - 1;
        ReferenceFrame source(frame.size());
        for (int f = 0; f < bins_; ++f) {
            for (int c = 0; c < channels_; ++c) {
                const size_t e = static_cast<size_t>(f * channels_ + c);
                if (historyLength_ == 0) {
                    source[e] = frame[e];
                    continue;
                }
                double sum = 0.0;
                for (int h = 0; h < historyLength_; ++h)
                    sum += history_[static_cast<size_t>(h * channels_ + c)] * past_.at(n - historyLength_ + 1 + h, e);
                source[e] = sum;
            }
        }
        out.assign(frame.size(), 0.0);
        for (int f = 0; f < bins_; ++f) {
            for (int co = 0; co < channels_; ++co) {
                double sum = bias_[static_cast<size_t>(f * channels_ + co)];
                for (int ci = 0; ci < channels_; ++ci)
                    sum += source[static_cast<size_t>(f * channels_ + ci)] * mix_[static_cast<size_t>(ci * channels_ + co)];
                out[static_cast<size_t>(f * channels_ + co)] = sum;
            }
        }
        return delay_ == 0 || (delay_ > 0 && n >= delay_);
    }
    void reset() { past_.clear(); }

private:
    int bins_, channels_;
    std::vector<double> mix_, bias_, history_;
    int historyLength_, delay_;
    FrameHistory past_;
};

// temp = sum over i of time[i] * frame(n - 1 - i) for i < kernelTime - 1, plus time[kernelTime - 1] * frame(n);
// out[b][c] = sum over j of freq[j] * temp[b - j + centre][c], centre = (kernelFreq - 1) / 2, bins outside
// the frame left out. The first ceil(kernelTime / 2) - 1 frames are held back.
class SeparableConvReference {
public:
    SeparableConvReference(int bins, int channels, std::vector<double> time, std::vector<double> freq)
        : bins_(bins), channels_(channels), time_(std::move(time)), freq_(std::move(freq)), past_(time_.size()) {}

    bool step(const ReferenceFrame& frame, ReferenceFrame& out) {
        past_.add(frame);
        const int64_t n = past_.count() - 1;
        const int kernelTime = static_cast<int>(time_.size());
        const int kernelFreq = static_cast<int>(freq_.size());
        ReferenceFrame temp(frame.size(), 0.0);
        for (size_t e = 0; e < frame.size(); ++e) {
            for (int i = 0; i < kernelTime; ++i) {
                const int64_t index = i == kernelTime - 1 ? n : n - 1 - i;
                temp[e] += time_[static_cast<size_t>(i)] * past_.at(index, e);
            }
        }
        const int centre = (kernelFreq - 1) / 2;
        out.assign(frame.size(), 0.0);
        for (int b = 0; b < bins_; ++b) {
            for (int c = 0; c < channels_; ++c) {
                double sum = 0.0;
                for (int j = 0; j < kernelFreq; ++j) {
                    const int from = b - j + centre;
                    if (from >= 0 && from < bins_) sum += freq_[static_cast<size_t>(j)] * temp[static_cast<size_t>(from * channels_ + c)];
                }
                out[static_cast<size_t>(b * channels_ + c)] = sum;
            }
        }
        const int heldBack = (kernelTime + 1) / 2 - 1;
        return n >= heldBack;
    }
    void reset() { past_.clear(); }

private:
    int bins_, channels_;
    std::vector<double> time_, freq_;
    FrameHistory past_;
};

// Drives a layer under test and its reference through one stream of pushes.
struct StreamDriver {
    struct Result {
        std::vector<int32_t> shape;  // empty when nothing came out
        std::vector<float> values;
    };
    std::function<Result(const std::vector<float>& values, int32_t frames)> push;
    std::function<void()> reset;
    std::function<bool(const ReferenceFrame&, ReferenceFrame&)> step;  // reference: true when emitted
    std::function<void()> resetReference;
};

struct StreamPush {
    int32_t frames = 1;
    bool resetBefore = false;
};

// Pushes tensors of random frames in [-1, 1]; each push must give exactly the frames the reference emits,
// concatenated, within |error| <= tolerance * (1 + |expected|).
inline void expectStreamMatches(const StreamDriver& driver, int32_t bins, int32_t channels,
                                const std::vector<StreamPush>& pushes, double tolerance, uint32_t seed = 1) {
    const size_t frameSize = static_cast<size_t>(bins) * static_cast<size_t>(channels);
    size_t totalFrames = 0;
    for (const StreamPush& push : pushes) totalFrames += static_cast<size_t>(push.frames);
    const std::vector<float> stream = randomValues(totalFrames * frameSize, seed);
    auto next = stream.begin();
    for (size_t p = 0; p < pushes.size(); ++p) {
        SCOPED_TRACE("push " + std::to_string(p));
        if (pushes[p].resetBefore) {
            driver.reset();
            driver.resetReference();
        }
        const std::vector<float> input(next, next + static_cast<std::ptrdiff_t>(frameSize * pushes[p].frames));
        next += static_cast<std::ptrdiff_t>(input.size());
        std::vector<double> expected;
        int32_t emitted = 0;
        for (int32_t t = 0; t < pushes[p].frames; ++t) {
            const ReferenceFrame frame(input.begin() + static_cast<std::ptrdiff_t>(t * frameSize),
                                       input.begin() + static_cast<std::ptrdiff_t>((t + 1) * frameSize));
            ReferenceFrame out;
            if (!driver.step(frame, out)) continue;
            expected.insert(expected.end(), out.begin(), out.end());
            ++emitted;
        }
        const StreamDriver::Result result = driver.push(input, pushes[p].frames);
        if (emitted == 0) {
            EXPECT_TRUE(result.shape.empty());
            continue;
        }
        ASSERT_EQ((std::vector<int32_t>{emitted, bins, channels}), result.shape);
        ASSERT_EQ(expected.size(), result.values.size());
        ASSERT_TRUE(allNear(expected, result.values.data(), tolerance));
    }
}

}  // namespace tarvo::test
