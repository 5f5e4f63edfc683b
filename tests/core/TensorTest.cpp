/*
 * Tests Tensor, a shape plus a shared TensorData<float> block holding a capacity and an aligned
 * values buffer. Copies share the block until makeUnique or zero gives one tensor a copy of its
 * own. setShape keeps the block while its capacity is large enough. The tests check element
 * counts, alignment and the refusal of bad shapes, as well as moves, which leave the empty tensor
 * behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/Tensor.h"

namespace tarvo {
namespace {

void fillCounting(Tensor& t) {
    // The tensor is made unique before writing, so a tensor that shares its block is not changed.
    // The whole capacity is filled, not just the current element count.
    t.makeUnique();
    for (int32_t i = 0; i < t.data->capacity; ++i) t.data->values[i] = static_cast<float>(i);
}

bool holdsCounting(const Tensor& t, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (t.data->values[i] != static_cast<float>(i)) return false;
    return true;
}

TEST(Tensor, ElementCountIsTheProductAndZeroForAnEmptyShape) {
    struct Case {
        std::vector<int32_t> shape;
        int32_t count;
    };
    // An empty shape counts as zero elements, not one. A zero dimension gives zero elements even
    // when the product of the other dimensions would overflow int32_t.
    const Case cases[] = {{{}, 0}, {{2, 0, 3}, 0}, {{7}, 7}, {{2, 3, 4}, 24}, {{65536, 65536, 0}, 0}};
    for (const Case& c : cases) {
        const Tensor t(c.shape);
        EXPECT_EQ(c.count, t.numElements());
        ASSERT_TRUE(t.data);
        EXPECT_EQ(c.count, t.data->capacity);
        // The values pointer is null exactly when there are no elements.
        EXPECT_EQ(c.count == 0, t.data->values == nullptr);
    }
    // A default-constructed tensor has no block at all.
    EXPECT_EQ(0, Tensor().numElements());
    EXPECT_FALSE(Tensor().data);
}

TEST(Tensor, BufferIsAligned) {
    const Tensor t({3, 5});
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(t.data->values) % 64);
}

TEST(Tensor, ShapesBeyondTheDataModelAreRefused) {
    EXPECT_THROW(Tensor({2, -1}), std::invalid_argument);
    // 65536 * 65536 is 2^32, which does not fit in int32_t.
    EXPECT_THROW(Tensor({65536, 65536}), std::length_error);
}

TEST(Tensor, SetShapeKeepsTheBufferWhileTheCapacitySuffices) {
    Tensor t({4, 8});
    fillCounting(t);
    const TensorData<float>* block = t.data.get();

    // Shrinking keeps the block, whose capacity stays 32.
    t.setShape({2, 8});
    EXPECT_EQ(block, t.data.get());
    EXPECT_EQ(32, t.data->capacity);
    EXPECT_EQ(16, t.numElements());

    t.setShape({4, 8});
    EXPECT_EQ(block, t.data.get());
    EXPECT_TRUE(holdsCounting(t, 32));

    // 40 elements exceed the capacity of 32, so a new block sized exactly 40 is taken.
    t.setShape({5, 8});
    EXPECT_NE(block, t.data.get());
    EXPECT_EQ(40, t.data->capacity);
    EXPECT_EQ((std::vector<int32_t>{5, 8}), t.shape);
}

TEST(Tensor, SetShapeNeitherDetachesNorSkipsABlockForAnEmptyTensor) {
    Tensor t({4, 8});
    const Tensor sharer = t;
    t.setShape({3, 8});
    // A shape that fits is set without detaching, so the block stays shared; the shape belongs to
    // each tensor alone.
    EXPECT_EQ(sharer.data.get(), t.data.get());
    EXPECT_EQ((std::vector<int32_t>{4, 8}), sharer.shape);

    Tensor empty;
    // Even an empty shape gives a tensor that had no block a block of its own, with a capacity of
    // zero.
    empty.setShape({});
    ASSERT_TRUE(empty.data);
    EXPECT_EQ(0, empty.data->capacity);
    EXPECT_EQ(nullptr, empty.data->values);
}

TEST(Tensor, CopiesShareUntilOneMakesItselfUnique) {
    Tensor a({2, 3});
    fillCounting(a);
    Tensor b = a;
    EXPECT_EQ(a.data.get(), b.data.get());

    b.makeUnique();
    ASSERT_NE(a.data.get(), b.data.get());
    b.data->values[0] = 100.0f;
    EXPECT_EQ(0.0f, a.data->values[0]);
    EXPECT_TRUE(holdsCounting(a, 6));

    const TensorData<float>* own = b.data.get();
    // A block that is already unique is kept as it is.
    b.makeUnique();
    EXPECT_EQ(own, b.data.get());

    Tensor assigned;
    assigned = a;
    EXPECT_EQ(a.data.get(), assigned.data.get());
    EXPECT_EQ(a.shape, assigned.shape);
}

TEST(Tensor, MovedFromTensorIsTheEmptyTensor) {
    Tensor source({2, 3});
    fillCounting(source);
    Tensor constructed(std::move(source));
    EXPECT_TRUE(source.shape.empty());
    EXPECT_FALSE(source.data);
    EXPECT_EQ(0, source.numElements());
    EXPECT_TRUE(holdsCounting(constructed, 6));

    Tensor assigned({1});
    assigned = std::move(constructed);
    EXPECT_TRUE(constructed.shape.empty());
    EXPECT_FALSE(constructed.data);
    EXPECT_EQ((std::vector<int32_t>{2, 3}), assigned.shape);
    EXPECT_TRUE(holdsCounting(assigned, 6));

    // Reused as a fresh tensor, it takes a block of its own and leaves the one it gave away alone.
    constructed.setShape({2, 3});
    constructed.zero();
    EXPECT_NE(assigned.data.get(), constructed.data.get());
    EXPECT_TRUE(holdsCounting(assigned, 6));
}

TEST(Tensor, MakeUniqueCopiesTheWholeCapacity) {
    Tensor t({4, 8});
    fillCounting(t);
    t.setShape({1, 2});
    const Tensor sharer = t;
    // The sharer holds 32 values but t has only 2 elements; the copy still takes all 32.
    t.makeUnique();
    ASSERT_NE(sharer.data.get(), t.data.get());
    EXPECT_EQ(32, t.data->capacity);
    EXPECT_TRUE(holdsCounting(t, 32));
}

TEST(Tensor, ZeroClearsTheElementsOfItsOwnCopy) {
    Tensor t({4, 8});
    fillCounting(t);
    t.setShape({2, 8});
    const Tensor sharer = t;
    // zero on a shared block first detaches, then clears only the 16 current elements.
    t.zero();

    ASSERT_NE(sharer.data.get(), t.data.get());
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(0.0f, t.data->values[i]) << i;
    EXPECT_EQ(16.0f, t.data->values[16]);  // past the element count: left alone
    EXPECT_TRUE(holdsCounting(sharer, 32));

    Tensor empty(std::vector<int32_t>{});
    EXPECT_NO_THROW(empty.zero());
    Tensor none;
    EXPECT_NO_THROW(none.zero());
}

}  // namespace
}  // namespace tarvo
