/*
 * Tests Signal32 and ComplexSignal32, handles that hold a shared_ptr to a SignalData block plus
 * their own channel and sample counts. Each channel starts stride elements after the previous one,
 * with the stride rounded up so every channel begins on a 64-byte boundary. Copies share one
 * block: any writer on a shared block first clones the whole block, padding included, while a sole
 * owner writes in place. Arithmetic works per channel and sample. Offsets, channels or operand
 * sizes that would reach outside a block throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "SignalTestSupport.h"
#include "core/Signal.h"

namespace tarvo {
namespace {

using Complex = std::complex<float>;
using test::channelValues;
using test::makeComplexSignal;
using test::makeSignal;

// Checks that the address is a multiple of 64 bytes, the alignment each channel start must have.
bool isAligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

// ---- layout ----

TEST(Signal, StrideIsTheNextMultipleOf64Bytes) {
    struct Case {
        int32_t channels, samples, floatStride, complexStride;
    };
    // Strides are counted in elements: 16 floats or 8 complex floats fill 64 bytes. 17 float
    // samples are 68 bytes, rounded to 128, a stride of 32; as complex they are 136 bytes, rounded
    // to 192, a stride of 24.
    const Case cases[] = {{2, 10, 16, 16}, {1, 17, 32, 24}, {1, 257, 272, 264}, {3, 16, 16, 16}, {1, 1, 16, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + "x" + std::to_string(c.samples));
        Signal32 real(c.channels, c.samples);
        ComplexSignal32 spectrum(c.channels, c.samples);
        EXPECT_EQ(c.floatStride, real.data->stride);
        EXPECT_EQ(c.complexStride, spectrum.data->stride);
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            // Channel ch starts exactly ch strides into the block's samples.
            EXPECT_EQ(real.data->samples + ch * c.floatStride, real.channel(ch));
            EXPECT_EQ(spectrum.data->samples + ch * c.complexStride, spectrum.channel(ch));
            EXPECT_TRUE(isAligned(real.channel(ch)));
            EXPECT_TRUE(isAligned(spectrum.channel(ch)));
        }
    }
}

TEST(Signal, EmptyShapesHaveABlockWithoutBuffer) {
    Signal32 noSamples(3, 0);
    // A shape with no samples still gets a block, with stride 0 and no sample buffer; the default
    // handle has no block at all.
    ASSERT_TRUE(noSamples.data);
    EXPECT_EQ(0, noSamples.data->stride);
    EXPECT_EQ(nullptr, noSamples.data->samples);
    EXPECT_TRUE(noSamples.isEmpty());

    Signal32 noChannels(0, 5);
    ASSERT_TRUE(noChannels.data);
    EXPECT_EQ(nullptr, noChannels.data->samples);

    Signal32 none;
    EXPECT_FALSE(none.data);
    EXPECT_EQ(0, none.numChannels);
    EXPECT_TRUE(none.isEmpty());
}

TEST(Signal, ValueConstructorFillsEveryChannel) {
    Signal32 s(2, 5, 0.25f);
    for (int32_t c = 0; c < 2; ++c) EXPECT_EQ(std::vector<float>(5, 0.25f), channelValues(s, c));
}

// ---- copy-on-write ----

TEST(Signal, CopySharesAndFirstWriterClonesTheWholeBlock) {
    Signal32 original(2, 10);
    const int32_t total = original.data->stride * original.numChannels;
    // Samples past 10 in each channel are padding up to the stride of 16; they are filled too, so
    // the clone can be checked for them.
    for (int32_t i = 0; i < total; ++i) original.data->samples[i] = static_cast<float>(i);  // slack included
    // Set so the clone can be shown not to carry the channel pointers over.
    original.data->channelPointers = {original.data->samples, original.data->samples + 16};
    SignalData<float>* originalBlock = original.data.get();

    Signal32 copy = original;
    EXPECT_EQ(originalBlock, copy.data.get());
    EXPECT_EQ(2, copy.data.use_count());

    // Writes sample 0 of channel 1, index 16 of the block, while copy still shares it.
    copy.fill(-1.0f, 0, 1, 1);

    EXPECT_EQ(originalBlock, original.data.get());
    ASSERT_NE(originalBlock, copy.data.get());
    EXPECT_EQ(1, original.data.use_count());
    EXPECT_EQ(originalBlock->stride, copy.data->stride);
    // The clone keeps the stride but starts with no channel pointers.
    EXPECT_TRUE(copy.data->channelPointers.empty());
    for (int32_t i = 0; i < total; ++i) {
        EXPECT_EQ(static_cast<float>(i), original.data->samples[i]) << i;
        // Only index 16 differs; the padding between channels is copied too.
        EXPECT_EQ(i == 16 ? -1.0f : static_cast<float>(i), copy.data->samples[i]) << i;
    }
}

TEST(Signal, SoleOwnerWritesInPlace) {
    Signal32 s(2, 10, 1.0f);
    const Signal32 divisor(2, 10, 2.0f);
    const Signal32 source(2, 3, 5.0f);
    const SignalData<float>* block = s.data.get();

    // Trace: fill sets 3 everywhere, channel 1 sample 0 becomes 4, and division by 2 gives 1.5 and
    // 2. writeAt then puts 5 at samples 2..4; none of these steps clones a solely owned block.
    s.fill(3.0f, 0, -1, -1);
    s.getChannelPointer(1)[0] = 4.0f;
    s /= divisor;
    s.writeAt(2, source);
    s.makeUnique();

    EXPECT_EQ(block, s.data.get());
    EXPECT_EQ((std::vector<float>{1.5f, 1.5f, 5.0f, 5.0f, 5.0f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}), channelValues(s, 0));
    EXPECT_EQ(2.0f, channelValues(s, 1)[0]);
}

TEST(Signal, EveryWriterOfASharedBlockTakesItsOwnCopy) {
    const std::vector<std::pair<const char*, std::function<void(Signal32&)>>> writers = {
        {"fill", [](Signal32& s) { s.fill(9.0f, 0, -1, -1); }},
        {"getChannelPointer", [](Signal32& s) { s.getChannelPointer(1)[0] = 9.0f; }},
        {"operator/=", [](Signal32& s) { s /= Signal32(2, 4, 2.0f); }},
        {"writeAt", [](Signal32& s) { s.writeAt(1, Signal32(2, 2, 9.0f)); }},
        {"makeUnique", [](Signal32& s) { s.makeUnique(); }},
    };
    // Each writer runs on a second handle of the same block and must end with its own block,
    // leaving the original unchanged.
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        Signal32 original(2, 4, 1.0f);
        Signal32 writer = original;
        write(writer);
        EXPECT_NE(original.data.get(), writer.data.get());
        for (int32_t c = 0; c < 2; ++c) EXPECT_EQ(std::vector<float>(4, 1.0f), channelValues(original, c));
    }

    Signal32 source(1, 4, 1.0f);
    Signal32 destination(1, 2, 0.0f);
    Signal32 sharer = destination;
    // readAt writes into its destination, so a destination that shares its block also clones
    // first.
    source.readAt(1, destination);
    EXPECT_NE(sharer.data.get(), destination.data.get());
    EXPECT_EQ(std::vector<float>(2, 0.0f), channelValues(sharer, 0));
}

// A moved-from variable is reused as the empty signal; counts kept without a block made writers refuse it.
TEST(Signal, MovedFromHandleIsTheEmptySignal) {
    {
        Signal32 source(2, 3, 1.0f);
        Signal32 constructed(std::move(source));
        EXPECT_EQ(0, source.numChannels);
        EXPECT_EQ(0, source.numSamples);
        EXPECT_FALSE(source.data);
        // Writers on a moved-from handle do nothing instead of throwing.
        EXPECT_NO_THROW(source.fill(5.0f));
        EXPECT_NO_THROW(source.makeUnique());
        EXPECT_EQ(std::vector<float>(3, 1.0f), channelValues(constructed, 1));

        Signal32 assigned(1, 1, 0.0f);
        assigned = std::move(constructed);
        EXPECT_EQ(0, constructed.numChannels);
        EXPECT_EQ(0, constructed.numSamples);
        EXPECT_FALSE(constructed.data);
        // An empty left operand gives an empty product; an empty right operand throws, as the
        // limits test shows.
        EXPECT_EQ(0, (constructed * Signal32(2, 3, 2.0f)).numSamples);
        EXPECT_EQ(std::vector<float>(3, 1.0f), channelValues(assigned, 0));

        Signal32& alias = assigned;
        // Self-move-assignment keeps the contents.
        assigned = std::move(alias);
        EXPECT_EQ(std::vector<float>(3, 1.0f), channelValues(assigned, 0));
    }
    {
        ComplexSignal32 source = makeComplexSignal({{Complex(1, 2)}, {Complex(3, 4)}});
        ComplexSignal32 constructed(std::move(source));
        EXPECT_EQ(0, source.numChannels);
        EXPECT_EQ(0, source.numSamples);
        EXPECT_FALSE(source.data);
        EXPECT_NO_THROW(source.fill(Complex(1, 1)));

        ComplexSignal32 assigned(1, 4);
        assigned = std::move(constructed);
        EXPECT_EQ(0, constructed.numChannels);
        EXPECT_EQ(0, constructed.numSamples);
        EXPECT_FALSE(constructed.data);
        // An empty target of += takes the operand over; a kept count would have made it add into nothing.
        constructed += assigned;
        EXPECT_EQ(2, constructed.numChannels);
        EXPECT_EQ(std::vector<Complex>{Complex(3, 4)}, channelValues(constructed, 1));
    }
}

// ---- fill, readAt, writeAt ----

TEST(Signal, FillRanges) {
    Signal32 s(2, 8, 0.0f);
    // fill takes value, start, end and channel. An end of -1 reaches the last sample and a channel
    // of -1 means every channel, so here only channel 1 gets samples 2..7.
    s.fill(1.0f, 2, -1, 1);
    EXPECT_EQ(std::vector<float>(8, 0.0f), channelValues(s, 0));
    EXPECT_EQ((std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1}), channelValues(s, 1));

    // The end is exclusive: 1 to 3 writes samples 1 and 2 of both channels.
    s.fill(2.0f, 1, 3, -1);
    EXPECT_EQ((std::vector<float>{0, 2, 2, 0, 0, 0, 0, 0}), channelValues(s, 0));
    EXPECT_EQ((std::vector<float>{0, 2, 2, 1, 1, 1, 1, 1}), channelValues(s, 1));

    Signal32 shared = s;
    s.fill(7.0f, 5, 5, -1);  // empty range: nothing written, yet the signal is made unique
    EXPECT_NE(shared.data.get(), s.data.get());
    EXPECT_EQ((std::vector<float>{0, 2, 2, 1, 1, 1, 1, 1}), channelValues(s, 1));
    // A start past the end is also an empty range and throws nothing.
    EXPECT_NO_THROW(s.fill(7.0f, 6, 2, 0));
    EXPECT_EQ((std::vector<float>{0, 2, 2, 0, 0, 0, 0, 0}), channelValues(s, 0));

    ComplexSignal32 spectrum(2, 3);
    spectrum.fill({0.0f, 0.0f}, 0, -1, -1);
    // Writes only sample 1 of channel 0.
    spectrum.fill({1.0f, -1.0f}, 1, 2, 0);
    EXPECT_EQ((std::vector<Complex>{{0, 0}, {1, -1}, {0, 0}}), channelValues(spectrum, 0));
    EXPECT_EQ(std::vector<Complex>(3, Complex(0, 0)), channelValues(spectrum, 1));
}

TEST(Signal, WriteAtCopiesTheSourceAtTheOffsetOfEveryChannel) {
    Signal32 s(2, 6, 0.0f);
    s.writeAt(3, makeSignal({{1, 2}, {3, 4}, {5, 6}}));  // a source channel beyond this one's is not used
    EXPECT_EQ((std::vector<float>{0, 0, 0, 1, 2, 0}), channelValues(s, 0));
    EXPECT_EQ((std::vector<float>{0, 0, 0, 3, 4, 0}), channelValues(s, 1));

    Signal32 shared = s;
    // Sources without samples or without a block write nothing, so the shared block stays shared.
    s.writeAt(0, Signal32());
    s.writeAt(0, Signal32(2, 0));
    EXPECT_EQ(shared.data.get(), s.data.get());
}

TEST(Signal, ReadAtCopiesFromTheOffsetIntoTheStartOfTheDestination) {
    const Signal32 s = makeSignal({{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}});
    Signal32 destination(3, 2, -1.0f);
    // Reads as many samples as the destination holds, 2, from offset 3 of each source channel. The
    // destination's third channel has no source channel and keeps -1.
    s.readAt(3, destination);
    EXPECT_EQ((std::vector<float>{3, 4}), channelValues(destination, 0));
    EXPECT_EQ((std::vector<float>{8, 9}), channelValues(destination, 1));
    EXPECT_EQ((std::vector<float>{-1, -1}), channelValues(destination, 2));
}

// ---- arithmetic ----

TEST(Signal, FloatOperatorsWorkPerChannel) {
    const Signal32 a = makeSignal({{1, 2, 3}, {-4, 5, 6}});
    const Signal32 b = makeSignal({{2, 0.5f, -1}, {0.25f, 2, 4}});

    const Signal32 product = a * b;
    EXPECT_EQ((std::vector<float>{2, 1, -3}), channelValues(product, 0));
    EXPECT_EQ((std::vector<float>{-1, 10, 24}), channelValues(product, 1));

    const Signal32 scaled = a * -2.0f;
    EXPECT_EQ((std::vector<float>{-2, -4, -6}), channelValues(scaled, 0));
    EXPECT_EQ((std::vector<float>{8, -10, -12}), channelValues(scaled, 1));

    Signal32 quotient = a;
    quotient /= b;  // this / other
    EXPECT_EQ((std::vector<float>{0.5f, 4, -3}), channelValues(quotient, 0));
    EXPECT_EQ((std::vector<float>{-16, 2.5f, 1.5f}), channelValues(quotient, 1));
    EXPECT_EQ((std::vector<float>{1, 2, 3}), channelValues(a, 0));

    Signal32 byZero(1, 2, 1.0f);
    // Division by zero follows IEEE floats, 1 / 0 giving infinity, and does not throw.
    EXPECT_NO_THROW(byZero /= Signal32(1, 2, 0.0f));
    EXPECT_TRUE(std::isinf(channelValues(byZero, 0)[0]));
}

TEST(Signal, ComplexOperatorsWorkPerChannel) {
    const ComplexSignal32 a = makeComplexSignal({{{1, 2}, {3, -1}}, {{0, 1}, {-2, 0}}});
    const ComplexSignal32 b = makeComplexSignal({{{0.5f, 0}, {1, 1}}, {{2, 2}, {1, -3}}});

    const ComplexSignal32 difference = a - b;  // this - other
    EXPECT_EQ((std::vector<Complex>{{0.5f, 2}, {2, -2}}), channelValues(difference, 0));
    EXPECT_EQ((std::vector<Complex>{{-2, -1}, {-3, 3}}), channelValues(difference, 1));

    ComplexSignal32 product = a;
    product *= b;
    // (3 - i)(1 + i) = 4 + 2i: a true complex product, not a per-component one.
    EXPECT_EQ((std::vector<Complex>{{0.5f, 1}, {4, 2}}), channelValues(product, 0));
    EXPECT_EQ((std::vector<Complex>{{-2, 2}, {-2, 6}}), channelValues(product, 1));

    const ComplexSignal32 scaled = a * Complex(0, 1);
    // (1 + 2i) * i = -2 + i and (3 - i) * i = 1 + 3i.
    EXPECT_EQ((std::vector<Complex>{{-2, 1}, {1, 3}}), channelValues(scaled, 0));

    ComplexSignal32 sum = a;
    sum += b;
    EXPECT_EQ((std::vector<Complex>{{1.5f, 2}, {4, 0}}), channelValues(sum, 0));
    EXPECT_EQ((std::vector<Complex>{{2, 3}, {-1, -3}}), channelValues(sum, 1));
    EXPECT_EQ((std::vector<Complex>{{1, 2}, {3, -1}}), channelValues(a, 0));
}

TEST(Signal, AddingIntoAnEmptySpectrumSharesTheOperand) {
    const ComplexSignal32 other = makeComplexSignal({{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 0}, {1, 1}}});
    for (ComplexSignal32 target : {ComplexSignal32(), ComplexSignal32(2, 0)}) {
        // += into a target without samples, with or without a block, shares the operand's block
        // instead of adding.
        target += other;
        EXPECT_EQ(other.data.get(), target.data.get());
        EXPECT_EQ(2, target.numChannels);
        EXPECT_EQ(3, target.numSamples);

        // The first write then clones, so other stays as it was.
        target.fill({0, 0}, 0, 1, 0);
        EXPECT_NE(other.data.get(), target.data.get());
        EXPECT_EQ(Complex(1, 2), channelValues(other, 0)[0]);
    }
}

TEST(Signal, MagnitudePhaseAndPolar) {
    const ComplexSignal32 z = makeComplexSignal({{{3, 4}, {0, -2}}, {{-1, 0}, {0, 0}}});
    const Signal32 magnitude = z.magnitude();
    const Signal32 phase = z.phase();
    // |3 + 4i| = 5 and |0 - 2i| = 2; the phase of -1 + 0i is pi, as atan2(0, -1) gives.
    EXPECT_EQ((std::vector<float>{5, 2}), channelValues(magnitude, 0));
    EXPECT_EQ((std::vector<float>{1, 0}), channelValues(magnitude, 1));
    EXPECT_NEAR(std::atan2(4.0, 3.0), channelValues(phase, 0)[0], 1e-6);
    EXPECT_NEAR(-std::numbers::pi / 2, channelValues(phase, 0)[1], 1e-6);
    EXPECT_NEAR(std::numbers::pi, channelValues(phase, 1)[0], 1e-6);

    // The phase may be larger; the result takes the magnitude's shape.
    const Signal32 polarMagnitude = makeSignal({{2, 1, 0.5f}});
    const Signal32 polarPhase = makeSignal({{0, 1.5f, -3, 9}, {1, 1, 1, 1}});
    const ComplexSignal32 polar = ComplexSignal32::fromPolar(polarMagnitude, polarPhase);
    ASSERT_EQ(1, polar.numChannels);
    ASSERT_EQ(3, polar.numSamples);
    // Only the first three phases of channel 0 are used; the 9 and the second phase channel are
    // ignored.
    const std::vector<double> expectedPhase = {0, 1.5, -3};
    for (int32_t i = 0; i < 3; ++i) {
        const double m = channelValues(polarMagnitude, 0)[i];
        EXPECT_NEAR(m * std::cos(expectedPhase[i]), channelValues(polar, 0)[i].real(), 1e-6);
        EXPECT_NEAR(m * std::sin(expectedPhase[i]), channelValues(polar, 0)[i].imag(), 1e-6);
    }
}

TEST(Signal, SumChannelsAddsLeftToRight) {
    // Float addition decides the order: (c0 + c1) + c2 gives 1, any other order 0.
    const ComplexSignal32 in = makeComplexSignal({{{1e8f, 0}}, {{-1e8f, 2}}, {{1, -5}}});
    const ComplexSignal32 sum = ComplexSignal32::sumChannels(in);
    ASSERT_EQ(1, sum.numChannels);
    ASSERT_EQ(1, sum.numSamples);
    // Real part: (1e8 - 1e8) + 1 = 1; imaginary part: (0 + 2) - 5 = -3.
    EXPECT_EQ(Complex(1, -3), channelValues(sum, 0)[0]);

    const ComplexSignal32 single = makeComplexSignal({{{1, 2}, {3, 4}}});
    const ComplexSignal32 copy = ComplexSignal32::sumChannels(single);
    // With one channel the result is still a new block, not the input's.
    EXPECT_NE(single.data.get(), copy.data.get());
    EXPECT_EQ(channelValues(single, 0), channelValues(copy, 0));
}

TEST(Signal, ReplicateFirstChannel) {
    const Signal32 stereo = makeSignal({{1, 2, 3}, {4, 5, 6}});
    for (int32_t count : {1, 0, -1}) {
        // A count of 1 or less returns the signal as it is, sharing its block and keeping both
        // channels.
        const Signal32 same = stereo.replicateFirstChannel(count);
        EXPECT_EQ(stereo.data.get(), same.data.get());
        EXPECT_EQ(2, same.numChannels);
    }
    // A larger count builds a new block holding channel 0 in every channel.
    const Signal32 three = stereo.replicateFirstChannel(3);
    ASSERT_EQ(3, three.numChannels);
    EXPECT_NE(stereo.data.get(), three.data.get());
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ((std::vector<float>{1, 2, 3}), channelValues(three, c));
}

// ---- broken limits are refused, never run out of the block ----

TEST(Signal, CallsBeyondTheLimitsThrowInvalidArgument) {
    // Each call breaks one limit: an operand with fewer channels or samples than the target, an
    // offset outside the block, a channel index out of range, or a missing block. Larger operands
    // are allowed, as fromPolar and writeAt show above.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"operator* with fewer samples", [] { (void)(Signal32(2, 8, 1.0f) * Signal32(2, 7, 1.0f)); }},
        {"operator* with fewer channels", [] { (void)(Signal32(2, 8, 1.0f) * Signal32(1, 8, 1.0f)); }},
        {"operator* with an empty operand", [] { (void)(Signal32(1, 8, 1.0f) * Signal32()); }},
        {"operator/= with fewer samples", [] { Signal32 s(1, 8, 1.0f); s /= Signal32(1, 4, 1.0f); }},
        {"operator- with fewer channels", [] { (void)(ComplexSignal32(2, 4) - ComplexSignal32(1, 4)); }},
        {"operator*= with fewer samples", [] { ComplexSignal32 s(1, 4); s *= ComplexSignal32(1, 3); }},
        {"operator+= with fewer samples",
         [] { ComplexSignal32 s(1, 4); s.fill({0, 0}); s += ComplexSignal32(1, 3); }},
        {"fromPolar with a smaller phase", [] { ComplexSignal32::fromPolar(Signal32(2, 4, 1.0f), Signal32(2, 3, 0.0f)); }},
        {"readAt past the end", [] { Signal32 d(1, 4); Signal32(1, 8, 0.0f).readAt(5, d); }},
        {"readAt at a negative offset", [] { Signal32 d(1, 4); Signal32(1, 8, 0.0f).readAt(-1, d); }},
        {"readAt into fewer channels", [] { Signal32 d(1, 4); Signal32(2, 8, 0.0f).readAt(0, d); }},
        {"readAt into no block", [] { Signal32 d; Signal32(1, 8, 0.0f).readAt(0, d); }},
        {"writeAt past the end", [] { Signal32 s(1, 8, 0.0f); s.writeAt(6, Signal32(1, 3, 1.0f)); }},
        {"writeAt at a negative offset", [] { Signal32 s(1, 8, 0.0f); s.writeAt(-1, Signal32(1, 3, 1.0f)); }},
        {"writeAt from fewer channels", [] { Signal32 s(2, 8, 0.0f); s.writeAt(0, Signal32(1, 3, 1.0f)); }},
        {"fill a channel past the last", [] { Signal32(2, 4, 0.0f).fill(1.0f, 0, -1, 2); }},
        {"fill a negative channel", [] { Signal32(2, 4, 0.0f).fill(1.0f, 0, -1, -2); }},
        {"fill past the end", [] { Signal32(2, 4, 0.0f).fill(1.0f, 2, 5, -1); }},
        {"fill before the start", [] { Signal32(2, 4, 0.0f).fill(1.0f, -1, 2, 0); }},
        {"getChannelPointer past the last", [] { Signal32(2, 4).getChannelPointer(2); }},
        {"getChannelPointer without a block", [] { Signal32().getChannelPointer(0); }},
        {"replicateFirstChannel without a block", [] { (void)Signal32().replicateFirstChannel(2); }},
        {"sumChannels without a channel", [] { ComplexSignal32::sumChannels(ComplexSignal32()); }},
        {"handle larger than its block",
         [] { ComplexSignal32(2, 9, makeComplexSignal32Data(2, 8)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), std::invalid_argument);
    }
}

TEST(Signal, RefusedWritesLeaveTheTargetAlone) {
    Signal32 s(1, 4, 0.0f);
    // Writing 2 samples at offset 3 would end at 5, past 4; the refusal comes before any sample is
    // written.
    EXPECT_THROW(s.writeAt(3, Signal32(1, 2, 1.0f)), std::invalid_argument);
    EXPECT_EQ(std::vector<float>(4, 0.0f), channelValues(s, 0));
}

TEST(Signal, ComplexBlockFromTheFactoryMatchesTheConstructor) {
    auto block = makeComplexSignal32Data(2, 257);
    // 257 complex samples are 2056 bytes, rounded up to 2112, a stride of 264 as in the layout
    // test.
    EXPECT_EQ(264, block->stride);
    EXPECT_EQ(2, block->numChannels);
    EXPECT_TRUE(isAligned(block->samples + 264));
    // Wrapping an existing block shares it instead of copying, so the use count becomes 2.
    const ComplexSignal32 wrapped(2, 257, block);
    EXPECT_EQ(2, block.use_count());
    EXPECT_EQ(block->samples + 264, wrapped.channel(1));
}

}  // namespace
}  // namespace tarvo
