/*
 * Checks the arithmetic of SoftExtended and the resampling formulas computed with it. Cases worked
 * out by hand run on any processor; on x86-64 the same operations and formulas are also computed
 * in long double and compared. There soft and hard carry values between the two forms without
 * rounding, same compares through them, and the expectSame helpers walk along an axis, checking
 * each intermediate value before those that depend on it. The random operands come from generators
 * with fixed seeds, so a failing run can be repeated.
 */
#include "stretchf_extended.h"
#include "stretchf_scalar.h"

#include "resample_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using stretchf::SoftExtended;

// The leading bit of a 64-bit significand. With no other bit set it stands for a power of two:
// parts(false, e, top) is exactly 2^e.
constexpr std::uint64_t top = std::uint64_t{1} << 63;

// The value is significand * 2^(exponent - 63), so a significand with its top bit set lies between
// 2^exponent and 2^(exponent + 1). For example, parts(false, -1, top) is 0.5.
SoftExtended parts(bool negative, std::int32_t exponent, std::uint64_t significand)
{
    return SoftExtended::fromParts(negative, exponent, significand);
}

// Prints the exact significand and exponent instead of a decimal, in which two values one unit
// apart in the last place could look the same.
std::string describe(const SoftExtended& x)
{
    std::ostringstream text;
    // std::dec has to come before the exponent: in hex a negative exponent would be printed as its
    // two's complement.
    text << (x.negative() ? '-' : '+') << "0x" << std::hex << x.significand() << std::dec << " * 2^(" << x.exponent()
         << " - 63)";
    return text.str();
}

// Results worked out by hand, so that they hold on every processor, with or without an x87.
TEST(SoftExtended, RoundsToNearestEvenAfterEachOperation)
{
    const SoftExtended one = 1, half = 0.5;
    // At this size the significand's last bit is worth 1, so adding or taking away 0.5 lands
    // exactly between two representable numbers. An odd last bit sends the tie away from this
    // number, an even one, as in evenBelow, keeps it.
    const SoftExtended belowTwoTo64 = parts(false, 63, ~std::uint64_t{0}); // 2^64 - 1, odd
    const SoftExtended evenBelow = parts(false, 63, ~std::uint64_t{1});    // 2^64 - 2
    // Squared, this is 2^64 + 2^33 + 1. Above 2^64 the last bit is worth 2, so the final 1 is a
    // tie, and it falls to 2^64 + 2^33, whose last bit is even.
    const SoftExtended twoTo32Plus1 = parts(false, 32, top | top >> 32);
    // Times 2^32 + 1 this gives 2^64 + 2^34 + 3, a tie between + 2, which has an odd last bit, and
    // + 4, which is even and wins.
    const SoftExtended twoTo32Plus3 = parts(false, 32, top | top >> 31 | top >> 32);
    struct Case {
        const char* what;
        SoftExtended result, expected;
    };
    // The far differences depend on bits well below the last place. Just below 1 the spacing is
    // 2^-64, so 1 - 2^-65 is a tie that would go to 1; the lowest bit in top | 1 puts the
    // difference just past the tie, and the result must be 1 - 2^-64.
    const Case cases[] = {
        {"1 / 3 rounds up", one / SoftExtended(3), parts(false, -2, 0xAAAAAAAAAAAAAAABu)},
        {"1 / 6", one / SoftExtended(6), parts(false, -3, 0xAAAAAAAAAAAAAAABu)},
        {"2 / 3 rounds up", SoftExtended(2) / SoftExtended(3), parts(false, -1, 0xAAAAAAAAAAAAAAABu)},
        {"1 / 7 rounds down", one / SoftExtended(7), parts(false, -3, 0x9249249249249249u)},
        {"a tie goes up to the even neighbour", belowTwoTo64 + half, parts(false, 64, top)},
        {"a tie stays at the even neighbour", evenBelow + half, evenBelow},
        {"past the tie goes up", evenBelow + (half + parts(false, -60, top)), belowTwoTo64},
        {"short of the tie stays", belowTwoTo64 + parts(false, -2, ~std::uint64_t{1}), belowTwoTo64},
        {"a tie far below", belowTwoTo64 - half, evenBelow},
        {"a product's tie stays even", twoTo32Plus1 * twoTo32Plus1, parts(false, 64, top | top >> 31)},
        {"a product's tie goes up to even", twoTo32Plus3 * twoTo32Plus1, parts(false, 64, top | top >> 30 | top >> 62)},
        {"cancellation is exact", one - parts(false, -1, ~std::uint64_t{0}), parts(false, -64, top)},
        {"a sum far below is lost", one + parts(false, -70, top), one},
        {"a difference far below rounds back", one - parts(false, -70, top), one},
        {"just below one by a far difference", one - parts(false, -65, top | 1), parts(false, -1, ~std::uint64_t{0})},
        {"x - x is +0", SoftExtended(0.25) - SoftExtended(0.25), SoftExtended()},
        {"-0 + -0 is -0", -SoftExtended() + -SoftExtended(), -SoftExtended()},
        {"0 * -1 is -0", SoftExtended() * SoftExtended(-1), -SoftExtended()},
        {"exact sums of integers", SoftExtended(std::int64_t{1} << 62) + SoftExtended(3), parts(false, 62, top | 6)},
        {"doubles convert exactly", SoftExtended(0.1), parts(false, -4, 0xCCCCCCCCCCCCD000u)},
        {"integers convert exactly", SoftExtended(std::numeric_limits<std::int64_t>::min()), parts(true, 63, top)},
    };
    for (const Case& example : cases)
        EXPECT_EQ(example.result, example.expected)
            << example.what << ": " << describe(example.result) << " instead of " << describe(example.expected);
}

TEST(SoftExtended, ConvertsToIntegersTowardZero)
{
    struct Case {
        SoftExtended value;
        std::int64_t expected;
    };
    // Most of these would come out differently if rounded to nearest: 2.75 would give 3 and 0.999
    // would give 1. For 2^63 - 1/2 rounding up would even leave the range of int64.
    const Case cases[] = {
        {2.75, 2},
        {-2.75, -2},
        {0.999, 0},
        {-0.5, 0},
        {SoftExtended(1) - parts(false, -1, ~std::uint64_t{0}) / SoftExtended(2), 0},
        {parts(false, 62, ~std::uint64_t{0}), 0x7FFFFFFFFFFFFFFF}, // 2^63 - 1/2
        {SoftExtended(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
        {SoftExtended(123456789) / SoftExtended(1000), 123456},
    };
    for (const Case& example : cases)
        EXPECT_EQ(static_cast<std::int64_t>(example.value), example.expected) << describe(example.value);
    // The narrower conversions cut toward zero as well; rounding would turn 255.9 into 256, which
    // a byte cannot hold.
    EXPECT_EQ(static_cast<std::uint8_t>(SoftExtended(255.9)), 255);
    EXPECT_EQ(static_cast<std::int32_t>(SoftExtended(-65536.5)), -65536);
}

// The resize probes of tests/cross/compare-cli.sh must tell extended precision from double: on
// these axes some blend of two bytes comes out differently in double.
TEST(SoftExtended, CrossProbesSeparateExtendedFromDouble)
{
    struct Probe {
        std::int32_t source, destination;
    };
    for (const Probe probe : {Probe{4, 73}, Probe{3, 73}, Probe{5, 49}}) {
        // Counts byte pairs over all tested positions of one probe, so one pair of bytes can count
        // several times.
        int differing = 0;
        for (std::int32_t i = 0; i < probe.destination; ++i) {
            using stretchf::Extended;
            const Extended position = stretchf::positionIn<Extended>(i, probe.source, probe.destination);
            const double roughPosition = stretchf::positionIn<double>(i, probe.source, probe.destination);
            const auto c = static_cast<std::int32_t>(position);
            // Only the first and last source intervals are compared, the same ones for which
            // expectSameEnlargement checks blends. For 4 -> 73 that leaves c = 0 and c = 2.
            if (c != 0 && c != probe.source - 2)
                continue;
            const Extended f = position - Extended(c);
            // Takes away the c found in extended precision, not one cut from roughPosition. Both
            // fractions then refer to the same pair of samples, even if the double lands on the
            // other side of a whole number.
            const double g = roughPosition - c;
            for (int a = 0; a < 256; ++a)
                for (int b = 0; b < 256; ++b) {
                    const auto x = static_cast<std::uint8_t>(a), y = static_cast<std::uint8_t>(b);
                    // The comparison adds 1 for each pair whose blended byte differs.
                    differing += stretchf::blendIn(x, y, Extended(1) - f, f) != stretchf::blendIn(x, y, 1 - g, g);
                }
        }
        EXPECT_GT(differing, 1000) << probe.source << " -> " << probe.destination;
    }
}

#if defined(__x86_64__)

// The x87 is the judge here: every result must be the long double result, bit for bit.

SoftExtended soft(long double x)
{
    // Zero has no leading bit to normalise, so it can't take the path below. The comparison also
    // holds for -0, hence the look at the sign bit.
    if (x == 0)
        return std::signbit(x) ? -SoftExtended() : SoftExtended();
    int exponent = 0;
    const long double fraction = std::frexp(std::fabs(x), &exponent); // 0.5 <= fraction < 1
    // Exact, because a long double of the x87 has 64 significant bits: the scaled fraction is a
    // whole number from 2^63 up to 2^64 - 1. For x = 1, frexp gives 0.5 and exponent 1, so the
    // significand is top and the exponent passed on is 0. x must be finite.
    const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    return parts(std::signbit(x), exponent - 1, significand);
}

long double hard(const SoftExtended& x)
{
    // The inverse of soft. A 64-bit integer fits a long double exactly and ldexp changes only the
    // exponent, so nothing is rounded at the exponents used here.
    const long double magnitude = std::ldexp(static_cast<long double>(x.significand()), x.exponent() - 63);
    return x.negative() ? -magnitude : magnitude;
}

::testing::AssertionResult same(const SoftExtended& actual, long double expected)
{
    // Compares in the software form, so the expected value goes through soft, which is exact, and
    // no rounding can hide a difference.
    if (actual == soft(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(actual) << " where the x87 gives " << describe(soft(expected));
}

TEST(SoftExtendedAgainstX87, RandomOperands)
{
    std::mt19937_64 generator(2027);
    std::uniform_int_distribution<int> exponent(-80, 80), spread(0, 140), pattern(0, 5);
    // Random bits, but also long runs of ones and zeros, where carries and ties live.
    auto significand = [&] {
        // The same draw supplies the bits and, through its low six bits, the shift or the position
        // of the cleared bit. Half of the patterns fall to the default, plain random bits.
        const std::uint64_t bits = generator();
        switch (pattern(generator)) {
        case 0: return top | bits >> (bits % 64);
        // All ones with a single zero at bit 1 to 62. For remainders 0 and 63 no zero is left,
        // since the top bit is set again.
        case 1: return ~(bits % 64 == 0 ? 0 : std::uint64_t{1} << (bits % 64)) | top;
        case 2: return top | (bits & 0xFFFF);
        default: return top | bits;
        }
    };
    for (int n = 0; n < 300000; ++n) {
        const int e = exponent(generator);
        const bool close = n % 3 == 0; // exponents that differ by little: cancellation
        const SoftExtended a = parts(generator() % 2 == 0, e, significand());
        // Close operands have exponents 0 to 2 below that of a. The others range from 70 below to
        // 70 above, so the smaller operand can lie wholly beneath the 64 bits of the larger and
        // matter only for rounding.
        const SoftExtended b =
            parts(generator() % 2 == 0, close ? e - static_cast<int>(generator() % 3) : e - spread(generator) + 70,
                  significand());
        const long double x = hard(a), y = hard(b);
        ASSERT_TRUE(same(a + b, x + y)) << describe(a) << " + " << describe(b);
        ASSERT_TRUE(same(a - b, x - y)) << describe(a) << " - " << describe(b);
        ASSERT_TRUE(same(a * b, x * y)) << describe(a) << " * " << describe(b);
        ASSERT_TRUE(same(a / b, x / y)) << describe(a) << " / " << describe(b);
        // Keeps the conversion well inside int64; casting a long double beyond that range is
        // undefined.
        if (std::fabs(x) < 0x1p62L) {
            ASSERT_EQ(static_cast<std::int64_t>(a), static_cast<std::int64_t>(x)) << describe(a);
        }
    }
}

TEST(SoftExtendedAgainstX87, TiesAndTinyDifferences)
{
    std::mt19937_64 generator(31);
    for (int n = 0; n < 100000; ++n) {
        const std::uint64_t bits = top | generator();
        const int e = static_cast<int>(generator() % 40) - 20;
        const SoftExtended a = parts(false, e, bits);
        // Half a unit of a's last place, exactly, and a hair either side of it.
        const SoftExtended halfUnit = parts(n % 2 == 0, e - 64, top);
        // At most 60 places below halfUnit, so halfUnit + hair and halfUnit - hair still fit in 64
        // bits. They are exact, and the only rounding under test is that of a + b.
        const SoftExtended hair = parts(false, e - 64 - static_cast<int>(generator() % 60) - 1, top);
        for (const SoftExtended& b : {halfUnit, halfUnit + hair, halfUnit - hair})
            ASSERT_TRUE(same(a + b, hard(a) + hard(b))) << describe(a) << " + " << describe(b);
        // Neighbours a few units apart, and products of numbers just above powers of two.
        const SoftExtended near = parts(false, e, bits - generator() % 4);
        // The operands are at most three units apart, so nearly all bits cancel; when they are
        // equal, the result is zero.
        ASSERT_TRUE(same(a - near, hard(a) - hard(near))) << describe(a) << " - " << describe(near);
        const auto low = static_cast<std::uint32_t>(generator());
        // p is the integer 2^32 + low, and q is built the same way, so their product has 65 or 66
        // bits and loses at most two. Flipping the lowest bit makes one factor even, hence the
        // product too: whatever a 66-bit product loses is either nothing or exactly half a unit, a
        // tie.
        const SoftExtended p = parts(false, 32, top | std::uint64_t{low} << 31);
        const SoftExtended q = parts(false, 32, top | std::uint64_t{low ^ 0x5555u} << 31);
        ASSERT_TRUE(same(p * q, hard(p) * hard(q))) << describe(p) << " * " << describe(q);
    }
}

// Every value the passes compute, for every size the resampler tests meet, and at large sizes.

void expectSameWeights(long double f)
{
    const stretchf::CubicWeights expected = stretchf::weightsIn<long double>(f);
    ASSERT_EQ(stretchf::weightsIn<SoftExtended>(soft(f)), expected) << static_cast<double>(f);
}

void expectSameBlends(long double f, std::mt19937& generator)
{
    const long double rest = 1.0L - f;
    const SoftExtended softF = soft(f), softRest = SoftExtended(1) - softF;
    // Checked before the blends, so that a differing byte below points to blendIn and not to its
    // weights.
    ASSERT_TRUE(same(softRest, rest));
    // Random pairs: every fraction of the tests is met, most of them many times over.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 32; ++n) {
        const auto x = static_cast<std::uint8_t>(byte(generator)), y = static_cast<std::uint8_t>(byte(generator));
        ASSERT_EQ(stretchf::blendIn<SoftExtended>(x, y, softRest, softF), stretchf::blendIn<long double>(x, y, rest, f))
            << int{x} << ", " << int{y} << " at " << static_cast<double>(f);
    }
}

void expectSameEnlargement(std::int32_t source, std::int32_t destination, std::mt19937& generator)
{
    for (std::int32_t i = 0; i < destination; ++i) {
        const long double position = stretchf::positionIn<long double>(i, source, destination);
        const SoftExtended softPosition = stretchf::positionIn<SoftExtended>(i, source, destination);
        ASSERT_TRUE(same(softPosition, position)) << i << " of " << source << " -> " << destination;
        const auto c = static_cast<std::int32_t>(position);
        ASSERT_EQ(static_cast<std::int32_t>(softPosition), c);
        const long double f = position - static_cast<long double>(c);
        // Once this holds, f stands for both fractions, and the weights and blends can start from
        // soft(f).
        ASSERT_TRUE(same(softPosition - SoftExtended(c), f));
        expectSameWeights(f);
        // With two source samples both conditions name c = 0; with one, only the first can apply.
        if (c == 0 || c == source - 2)
            expectSameBlends(f, generator);
    }
}

void expectSameReduction(std::int32_t source, std::int32_t destination)
{
    ASSERT_EQ(stretchf::normaliserIn<SoftExtended>(source, destination),
              stretchf::normaliserIn<long double>(source, destination))
        << source << " -> " << destination;
    // Runs up to and including destination, since a reduction has one boundary more than it has
    // destination samples: 6000 -> 7 checks k = 0 to 7.
    for (std::int32_t k = 0; k <= destination; ++k) {
        const stretchf::ReduceBoundary expected = stretchf::boundaryIn<long double>(k, source, destination);
        const stretchf::ReduceBoundary actual = stretchf::boundaryIn<SoftExtended>(k, source, destination);
        ASSERT_EQ(actual.index, expected.index) << k << " of " << source << " -> " << destination;
        ASSERT_EQ(actual.fraction, expected.fraction) << k << " of " << source << " -> " << destination;
    }
}

TEST(SoftExtendedAgainstX87, EveryValueOfTheResamplerTests)
{
    std::mt19937 generator(5);
    std::vector<AxisCase> cases = axisCases();
    // The sizes of the single-axis tests: past 32-bit positions, panoramas, the preview.
    const AxisCase more[] = {{50000, 50001}, {40000, 256}, {30000, 100}, {6000, 256}, {4000, 256}};
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const AxisCase& example : cases) {
        // No pair in the list has equal lengths, so the other branch gets only reductions.
        if (example.destination > example.source)
            expectSameEnlargement(example.source, example.destination, generator);
        else
            expectSameReduction(example.source, example.destination);
        // A failed ASSERT in a helper returns from that helper alone. Without this check the loop
        // would go on through the remaining pairs and bury the first failure.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Fractions that make ties likely in the blends: halves, quarters, thirds.
    for (const long double f : {0.5L, 0.25L, 0.75L, 1.0L / 3.0L, 2.0L / 3.0L, 0x1.fffffffffffffffep-1L})
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b) {
                const auto x = static_cast<std::uint8_t>(a), y = static_cast<std::uint8_t>(b);
                // The first weight is computed in software instead of converted from 1.0L - f, so
                // the subtraction is tested too. At f = 0.5, bytes 1 and 2 mix to 1.5, halfway
                // between two bytes.
                ASSERT_EQ(stretchf::blendIn<SoftExtended>(x, y, SoftExtended(1) - soft(f), soft(f)),
                          stretchf::blendIn<long double>(x, y, 1.0L - f, f));
            }
}

TEST(SoftExtendedAgainstX87, LargeSizes)
{
    std::mt19937 generator(9);
    // Lengths reach 2^31 - 1, too many samples to walk, so each round tests one random position
    // and one random boundary.
    std::uniform_int_distribution<std::int32_t> length(2, std::numeric_limits<std::int32_t>::max());
    for (int n = 0; n < 20000; ++n) {
        std::int32_t s = length(generator), d = length(generator);
        if (s == d)
            continue;
        if (s > d) // an enlargement: d > s
            std::swap(s, d);
        // Positions end at d - 1, while the boundaries drawn below include s itself, as in
        // expectSameReduction.
        const std::int32_t i = std::uniform_int_distribution<std::int32_t>(0, d - 1)(generator);
        const long double position = stretchf::positionIn<long double>(i, s, d);
        ASSERT_TRUE(same(stretchf::positionIn<SoftExtended>(i, s, d), position)) << i << " of " << s << " -> " << d;
        expectSameWeights(position - static_cast<long double>(static_cast<std::int32_t>(position)));
        // The same lengths as a reduction, d -> s.
        const std::int32_t k = std::uniform_int_distribution<std::int32_t>(0, s)(generator);
        const stretchf::ReduceBoundary expected = stretchf::boundaryIn<long double>(k, d, s);
        const stretchf::ReduceBoundary actual = stretchf::boundaryIn<SoftExtended>(k, d, s);
        ASSERT_EQ(actual.index, expected.index) << k << " of " << d << " -> " << s;
        ASSERT_EQ(actual.fraction, expected.fraction) << k << " of " << d << " -> " << s;
        ASSERT_EQ(stretchf::normaliserIn<SoftExtended>(d, s), stretchf::normaliserIn<long double>(d, s));
    }
}

#endif

} // namespace
