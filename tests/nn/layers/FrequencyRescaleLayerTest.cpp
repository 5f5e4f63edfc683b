/*
 * Tests a layer that turns each frame of shape [bins, channels] into one of shape [entries,
 * channels]. Each output row is a weighted sum over a run of consecutive input rows, starting at
 * the entry's first bin and as long as its weights. rescaleModel writes the layer body: a 16-bit
 * count, then for each entry a 16-bit first bin and a weights tensor record. referenceRescale
 * computes the expected frames in double. The tests cover matching that reference, hand-worked
 * values, empty input and no entries, emitted tensors, frames too short for an entry, and
 * malformed or truncated records.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "NormDenseTestSupport.h"

namespace tarvo::test {
namespace {

constexpr int kFrequencyRescaleType = 22;

// One output row: the input row where its run starts, and the run's taps, whose length sets how
// many rows it spans.
struct EntryRecord {
    int firstBin;
    TensorRecord weights;
};

// A negative count writes the real number of entries. Any other count is written as given, so a
// test can declare more entries than follow (3 for one) or a value that is negative as a 16-bit
// integer (0x8000).
ModelFile rescaleModel(const std::vector<EntryRecord>& entries, int count = -1) {
    ByteWriter body;
    body.int16(count >= 0 ? count : static_cast<int>(entries.size()));
    std::string bytes = body.data();
    for (const EntryRecord& entry : entries) {
        ByteWriter firstBin;
        firstBin.int16(entry.firstBin);
        bytes += firstBin.data() + tensorBytes(entry.weights);
    }
    return singleLayerModel("layer", kFrequencyRescaleType, bytes);
}

// Input is laid out [frames][a][b], with a input rows of b channels. out[t][k][c] is the sum over
// j of w[j] · input[t][firstBin + j][c], in double. For example, taps {0.5, 0.5} from row 0 over
// rows 2 and 4 give 3.
std::vector<double> referenceRescale(const std::vector<float>& input, int32_t frames, int32_t a, int32_t b,
                                     const std::vector<EntryRecord>& entries) {
    const int32_t rows = static_cast<int32_t>(entries.size());
    // Zero entries give zero rows, and so an empty result.
    std::vector<double> out(size_t(frames) * rows * b);
    for (int32_t t = 0; t < frames; ++t)
        for (int32_t k = 0; k < rows; ++k)
            for (int32_t c = 0; c < b; ++c) {
                double sum = 0.0;
                const std::vector<float>& w = entries[k].weights.values;
                // Expects firstBin + taps ≤ a, so that the run stays inside frame t.
                for (size_t j = 0; j < w.size(); ++j) sum += w[j] * double(input[(t * a + entries[k].firstBin + j) * b + c]);
                out[(t * rows + k) * b + c] = sum;
            }
    return out;
}

// The runs cover rows 4–7, 0–2, 2 and 1–6, so row 7 is the highest one read out of 10. Both a
// bundle of 4 frames and a single frame are checked.
TEST(FrequencyRescaleLayer, MatchesReferenceForOverlappingUnorderedRuns) {
    // Runs overlap, come out of order, leave rows 8 and 9 out, and one reaches the last row needed.
    const std::vector<EntryRecord> entries = {
        {4, {{4}, randomValues(4, 1, -2.0f, 2.0f)}},
        {0, {{3}, randomValues(3, 2, -2.0f, 2.0f)}},
        {2, {{1}, {0.75f}}},
        {1, {{6}, randomValues(6, 3, -2.0f, 2.0f)}},
    };
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, rescaleModel(entries)));
    for (int32_t frames : {4, 1}) {
        const std::vector<float> input = randomValues(size_t(frames) * 10 * 2, 30 + unsigned(frames), -2.0f, 2.0f);
        const Tensor out = push(model, makeTensor({frames, 10, 2}, input));
        // Frames and channels pass through, and the middle dimension becomes the number of
        // entries.
        EXPECT_EQ((std::vector<int32_t>{frames, 4, 2}), out.shape);
        expectNear(valuesOf(out), referenceRescale(input, frames, 10, 2, entries), 1e-5);
    }
}

// Folding: 0.5·2 + 0.5·4 = 3 and 1·7 = 7, and the last row, 9, is never read. Doubling: both
// entries read row 1, (3, 4), times 2, so duplicate entries give identical rows (6, 8).
TEST(FrequencyRescaleLayer, HandWorkedRuns) {
    NeuralModel<float> folding;
    ASSERT_TRUE(readModel(folding, rescaleModel({{0, {{2}, {0.5f, 0.5f}}}, {2, {{1}, {1}}}})));
    const Tensor folded = push(folding, makeTensor({1, 4, 1}, {2, 4, 7, 9}));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 1}), folded.shape);
    EXPECT_EQ((std::vector<float>{3, 7}), valuesOf(folded));
    NeuralModel<float> doubling;
    ASSERT_TRUE(readModel(doubling, rescaleModel({{1, {{1}, {2}}}, {1, {{1}, {2}}}})));
    EXPECT_EQ((std::vector<float>{6, 8, 6, 8}), valuesOf(push(doubling, makeTensor({1, 2, 2}, {1, 2, 3, 4}))));
}

// An empty tensor gives no elements. A layer with no entries keeps frames and channels but gives
// zero rows.
TEST(FrequencyRescaleLayer, EmptyInputAndNoEntries) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, rescaleModel({{0, {{1}, {1}}}, {0, {{1}, {1}}}, {1, {{1}, {1}}}})));
    const Tensor empty = push(model, Tensor());
    EXPECT_EQ(0, empty.numElements());
    NeuralModel<float> none;
    ASSERT_TRUE(readModel(none, rescaleModel({})));
    const Tensor out = push(none, makeTensor({2, 3, 2}, std::vector<float>(12, 1.0f)));
    EXPECT_EQ((std::vector<int32_t>{2, 0, 2}), out.shape);
}

// The second push would give 15; the first output must still read 2 · 3 = 6.
TEST(FrequencyRescaleLayer, EmittedTensorKeepsItsValuesAfterLaterFrames) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, rescaleModel({{0, {{1}, {3}}}})));
    const Tensor first = push(model, makeTensor({1, 1, 1}, {2}));
    push(model, makeTensor({1, 1, 1}, {5}));
    EXPECT_EQ((std::vector<float>{6}), valuesOf(first));
}

// The second entry needs rows 3 and 4, so a 4-row frame throws. After the throw, a 5-row frame
// still gives 2 rows × 1 channel.
TEST(FrequencyRescaleLayer, FrameWithTooFewRowsThrows) {
    NeuralModel<float> model;
    ASSERT_TRUE(readModel(model, rescaleModel({{0, {{1}, {1}}}, {3, {{2}, {1, 1}}}})));
    EXPECT_THROW(push(model, makeTensor({1, 4, 2}, std::vector<float>(8, 1.0f))), std::invalid_argument);
    EXPECT_EQ(2, push(model, makeTensor({1, 5, 1}, std::vector<float>(5, 1.0f))).numElements());
}

// Each case breaks one field: a count that is negative as a 16-bit integer, a count with too few
// entries after it, a negative start, an empty weights record, zero taps, and a 2×0 tensor with no
// values.
TEST(FrequencyRescaleLayer, HostileRecordsFailTheLoad) {
    struct Case {
        const char* name;
        ModelFile file;
    };
    const Case cases[] = {
        {"negative count", rescaleModel({}, 0x8000)},
        {"count past the entries", rescaleModel({{0, {{1}, {1}}}}, 3)},
        {"negative first bin", rescaleModel({{-1, {{1}, {1}}}})},
        {"entry without a weights record", rescaleModel({{0, {}}})},
        {"entry without taps", rescaleModel({{0, {{0}}}})},
        {"taps without values", rescaleModel({{0, {{2, 0}}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NeuralModel<float> model;
        EXPECT_FALSE(readModel(model, c.file));
    }
    // Every truncation of a valid two-entry file must fail as well.
    expectEveryCutFails(rescaleModel({{0, {{2}, {0.5f, 0.5f}}}, {2, {{1}, {1}}}}));
}

}  // namespace
}  // namespace tarvo::test
