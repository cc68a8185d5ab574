#include "stretchf.h"

#include "stretchf_kernels.h"
#include "stretchf_reference.h"

#include "resample_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace stretchf;
using Bytes = std::vector<std::uint8_t>;
using Pass = void (*)(const TBitmap&, TBitmap&, TProgressProc, const PassSetup&);

Pass horizontalPass(bool enlarge)
{
    if (enlarge)
        return EnlargeHorizontal;
    return ReduceHorizontal;
}

Pass verticalPass(bool enlarge)
{
    if (enlarge)
        return EnlargeVertical;
    return ReduceVertical;
}

TBitmap uniformBitmap(int width, int height, std::uint8_t value)
{
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        std::fill_n(bitmap.ScanLine(y), 3 * width, value);
    return bitmap;
}

Bytes randomBytes(std::size_t count, std::mt19937& generator)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (auto& value : bytes)
        value = static_cast<std::uint8_t>(byte(generator));
    return bytes;
}

std::string levelTestName(const ::testing::TestParamInfo<KernelLevel>& info) { return kernelLevelName(info.param); }

// The boundaries and normaliser of a reduction, as ReduceHorizontal builds them.
struct ReductionTables {
    std::vector<std::int32_t> index, fraction;
    std::int32_t lo = 0, half = 0;
    ReductionTables(int source, int destination)
    {
        for (std::int32_t k = 0; k <= destination; ++k) {
            const ReduceBoundary boundary = reduceBoundary(k, source, destination);
            index.push_back(boundary.index);
            fraction.push_back(boundary.fraction);
        }
        lo = static_cast<std::int32_t>(reduceNormaliser(source, destination));
        half = (lo + 1) / 2;
    }
};

// Each test runs once per level; a level this processor lacks is skipped.
class FastKernelTest : public ::testing::TestWithParam<KernelLevel> {
protected:
    void SetUp() override
    {
        if (!kernelLevelSupported(GetParam()))
            GTEST_SKIP() << kernelLevelName(GetParam()) << " is not available here";
    }

    const RowKernels& kernels() const { return rowKernels(GetParam()); }

    // One pass at the reference level and at the tested one, on the same picture.
    void expectSamePass(Pass pass, const TBitmap& source, int width, int height)
    {
        TBitmap expected, actual;
        expected.SetSize(width, height);
        actual.SetSize(width, height);
        pass(source, expected, nullptr, PassSetup{KernelLevel::Reference});
        pass(source, actual, nullptr, PassSetup{GetParam()});
        ASSERT_EQ(pixels(actual), pixels(expected));
    }
};

INSTANTIATE_TEST_SUITE_P(Levels, FastKernelTest, ::testing::ValuesIn(rowKernelLevels), levelTestName);

TEST_P(FastKernelTest, HorizontalPassesMatchTheReference)
{
    unsigned seed = 1;
    for (const AxisCase& example : axisCases()) {
        SCOPED_TRACE(std::to_string(example.source) + " -> " + std::to_string(example.destination) + " across");
        const int rows = 1 + static_cast<int>(seed % 3);
        const TBitmap source = randomBitmap(example.source, rows, seed++);
        expectSamePass(horizontalPass(example.destination > example.source), source,
                       example.destination, rows);
    }
}

TEST_P(FastKernelTest, VerticalPassesMatchTheReference)
{
    // The row width decides the vector loops' remainders here.
    const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 31, 33, 100};
    unsigned seed = 5000;
    std::size_t turn = 0;
    for (const AxisCase& example : axisCases()) {
        if (example.source > 4000 || example.destination > 4000)
            continue; // the long axes are covered across; down they would only cost time
        const int width = widths[turn++ % std::size(widths)];
        SCOPED_TRACE(std::to_string(example.source) + " -> " + std::to_string(example.destination) + " down, " +
                     std::to_string(width) + " wide");
        const TBitmap source = randomBitmap(width, example.source, seed++);
        expectSamePass(verticalPass(example.destination > example.source), source, width,
                       example.destination);
    }
}

TEST_P(FastKernelTest, ResizesMatchTheReference)
{
    struct Case {
        int width, height, targetWidth, targetHeight;
    };
    const Case cases[] = {
        {1500, 1000, 256, 256}, // the preview, smaller
        {256, 256, 1024, 1024},
        {192, 108, 384, 216},
        {17, 5, 3, 40},
        {640, 480, 256, 256},
        {100, 100, 300, 50},
        {1, 1, 9, 9},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(std::to_string(example.width) + " x " + std::to_string(example.height));
        const TBitmap source = randomBitmap(example.width, example.height, 77);
        TBitmap expected = source, actual = source;
        StretchBitmap(&expected, example.targetWidth, example.targetHeight, nullptr, PassSetup{KernelLevel::Reference});
        StretchBitmap(&actual, example.targetWidth, example.targetHeight, nullptr, PassSetup{GetParam()});
        ASSERT_EQ(pixels(actual), pixels(expected));
    }
}

TEST_P(FastKernelTest, UniformPicturesStayUniform)
{
    // 255 is where the sums come closest to their limits: the weights' excess in the cubic sums
    // and the summed share of lo + 1 in the reductions.
    struct Case {
        int width, height, targetWidth, targetHeight;
    };
    const Case cases[] = {{6000, 3, 7, 2}, {37, 29, 256, 300}, {300, 256, 37, 29}, {12800, 2, 100, 1},
                          {3, 12800, 2, 100}, {9, 9, 1000, 17}};
    for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{255}})
        for (const Case& example : cases) {
            SCOPED_TRACE(std::to_string(value) + ", " + std::to_string(example.width) + " x " +
                         std::to_string(example.height));
            TBitmap bitmap = uniformBitmap(example.width, example.height, value);
            StretchBitmap(&bitmap, example.targetWidth, example.targetHeight, nullptr, PassSetup{GetParam()});
            ASSERT_EQ(pixels(bitmap), pixels(uniformBitmap(example.targetWidth, example.targetHeight, value)));
        }
}

// Any split of a pass's rows, each piece in a call of its own and the pieces taken last first,
// writes the bytes of one call over all rows: reductions whose boundaries cut rows (their ranges
// start on a row that the range before ends on), the 64-bit sums, blends near the ends of an
// enlargement, and pieces of one row.
TEST_P(FastKernelTest, PassesOverRowRangesWriteTheBytesOfTheWholePass)
{
    struct Case {
        bool vertical;
        int width, height, targetWidth, targetHeight; // the pass changes one axis
    };
    const Case cases[] = {
        {true, 7, 17, 7, 5},      {true, 5, 300, 5, 299},   {true, 33, 4000, 33, 256}, {true, 9, 1000, 9, 7},
        {true, 3, 40000, 3, 256}, {true, 17, 6000, 17, 1},  {true, 10, 2, 10, 9},      {true, 13, 5, 13, 77},
        {true, 4, 3, 4, 1000},    {false, 6000, 9, 256, 9}, {false, 1000, 13, 7, 13},  {false, 17, 11, 40, 11},
        {false, 2, 6, 1000, 6},   {false, 301, 1, 300, 1},
    };
    unsigned seed = 900;
    for (const Case& example : cases) {
        const int rows = example.targetHeight;
        SCOPED_TRACE(std::to_string(example.width) + " x " + std::to_string(example.height) + " -> " +
                     std::to_string(example.targetWidth) + " x " + std::to_string(rows));
        const TBitmap source = randomBitmap(example.width, example.height, seed++);
        const bool enlarge = example.vertical ? rows > example.height : example.targetWidth > example.width;
        const Pass pass = example.vertical ? verticalPass(enlarge) : horizontalPass(enlarge);
        TBitmap whole;
        whole.SetSize(example.targetWidth, rows);
        pass(source, whole, nullptr, PassSetup{GetParam()});
        for (const int parts : {2, 3, 7, rows}) {
            // Uneven pieces: the cuts fall at rows * (i / parts)^2.
            std::vector<int> cuts{rows};
            for (int i = parts - 1; i > 0; --i)
                if (const int cut = static_cast<int>(std::int64_t{rows} * i * i / (std::int64_t{parts} * parts));
                    cut > 0 && cut < cuts.back())
                    cuts.push_back(cut);
            cuts.push_back(0);
            TBitmap pieces;
            pieces.SetSize(example.targetWidth, rows);
            for (std::size_t n = 0; n + 1 < cuts.size(); ++n) {
                PassSetup setup{GetParam()};
                setup.rows = {cuts[n + 1], cuts[n] - cuts[n + 1]};
                pass(source, pieces, nullptr, setup);
            }
            ASSERT_EQ(pixels(pieces), pixels(whole)) << parts << " pieces";
        }
    }
}

// The kernels on their own, each row in a buffer of exactly its size, so that a read or write past
// a row's end is caught by the address sanitizer, not hidden by the next row of a bitmap.

TEST_P(FastKernelTest, EnlargeRowStaysInsideItsRows)
{
    std::mt19937 generator(11);
    for (const AxisCase& example : axisCases()) {
        if (example.destination <= example.source)
            continue;
        SCOPED_TRACE(std::to_string(example.source) + " -> " + std::to_string(example.destination));
        const auto count = static_cast<std::size_t>(example.destination);
        std::vector<std::int32_t> index(count);
        std::vector<CubicWeights> weights(count);
        for (std::int32_t i = 0; i < example.destination; ++i) {
            const Extended position = enlargePosition(i, example.source, example.destination);
            index[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(position);
            const std::int32_t c = index[static_cast<std::size_t>(i)];
            weights[static_cast<std::size_t>(i)] = cubicWeights(position - Extended(c));
        }
        const Bytes source = randomBytes(3 * static_cast<std::size_t>(example.source), generator);
        Bytes expected(3 * count), actual(3 * count);
        enlargeRow(source.data(), expected.data(), example.source, example.destination, index.data(),
                   weights.data());
        kernels().enlargeRow(source.data(), actual.data(), example.source, example.destination, index.data(),
                             weights.data());
        ASSERT_EQ(actual, expected);
    }
}

TEST_P(FastKernelTest, ReduceRowStaysInsideItsRows)
{
    std::mt19937 generator(12);
    for (const AxisCase& example : axisCases()) {
        if (example.destination >= example.source || !reduceFits32(example.source, example.destination))
            continue;
        SCOPED_TRACE(std::to_string(example.source) + " -> " + std::to_string(example.destination));
        const ReductionTables tables(example.source, example.destination);
        const std::int32_t* index = tables.index.data();
        const std::int32_t* fraction = tables.fraction.data();
        const std::int32_t lo = tables.lo, half = tables.half;
        const Bytes source = randomBytes(3 * static_cast<std::size_t>(example.source), generator);
        Bytes expected(3 * static_cast<std::size_t>(example.destination)), actual(expected.size());
        reduceRow(source.data(), expected.data(), example.destination, index, fraction, lo, half);
        kernels().reduceRow(source.data(), actual.data(), example.destination, index, fraction, lo,
                            half);
        ASSERT_EQ(actual, expected);
    }
}

TEST_P(FastKernelTest, ReduceRowOnManyRandomRows)
{
    // A slip of one sample's share in a sum changes a byte only next to a rounding step. With lo
    // close to 65536 and thousands of rows such steps are met often enough for any slip to show.
    const AxisCase cases[] = {{1000, 999}, {300, 257}, {200, 130}, {129, 128}, {700, 333}};
    std::mt19937 generator(15);
    for (const AxisCase& example : cases) {
        SCOPED_TRACE(std::to_string(example.source) + " -> " + std::to_string(example.destination));
        const ReductionTables tables(example.source, example.destination);
        const std::int32_t* index = tables.index.data();
        const std::int32_t* fraction = tables.fraction.data();
        const std::int32_t lo = tables.lo, half = tables.half;
        Bytes expected(3 * static_cast<std::size_t>(example.destination)), actual(expected.size());
        for (int row = 0; row < 2000; ++row) {
            const Bytes source = randomBytes(3 * static_cast<std::size_t>(example.source), generator);
            reduceRow(source.data(), expected.data(), example.destination, index, fraction, lo, half);
            kernels().reduceRow(source.data(), actual.data(), example.destination, index, fraction, lo,
                                half);
            ASSERT_EQ(actual, expected) << "row " << row;
        }
    }
}

TEST_P(FastKernelTest, CubicRowsOfEveryLength)
{
    std::mt19937 generator(13);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    for (std::size_t count = 0; count <= 100; ++count) {
        SCOPED_TRACE(count);
        const Bytes row0 = randomBytes(count, generator), row1 = randomBytes(count, generator);
        const Bytes row2 = randomBytes(count, generator), row3 = randomBytes(count, generator);
        // Exact fractions too: f = 0 gives w1 = 65536, which no 16-bit lane could hold.
        const Extended f = count % 4 == 0 ? Extended(count % 16) / Extended(16) : Extended(fraction(generator));
        const CubicWeights weights = cubicWeights(f);
        Bytes expected(count), actual(count);
        cubicRows(row0.data(), row1.data(), row2.data(), row3.data(), expected.data(), count, weights);
        kernels().cubicRows(row0.data(), row1.data(), row2.data(), row3.data(), actual.data(), count, weights);
        ASSERT_EQ(actual, expected);
    }
    // Rows that drive every sum past either clamp.
    const std::size_t count = 45;
    Bytes high(count, 255), low(count, 0);
    for (const auto& [a, b, c, d] : {std::tuple{&low, &high, &high, &low}, std::tuple{&high, &low, &low, &high}}) {
        Bytes expected(count), actual(count);
        const CubicWeights weights = cubicWeights(Extended(0.5));
        cubicRows(a->data(), b->data(), c->data(), d->data(), expected.data(), count, weights);
        kernels().cubicRows(a->data(), b->data(), c->data(), d->data(), actual.data(), count, weights);
        ASSERT_EQ(actual, expected);
    }
}

TEST_P(FastKernelTest, CubicWeightsOfEveryTableFraction)
{
    // Every fraction the enlargement tables meet for these sizes, and random ones besides.
    const Extended twoTo32 = Extended(std::int64_t{1} << 32);
    std::vector<Extended> fractions = {Extended(0), Extended(0.25), Extended(0.5), Extended(0.75),
                                       Extended(1) / Extended(3), Extended(~std::uint64_t{0}) / twoTo32 / twoTo32};
    for (const AxisCase& example : axisCases())
        if (example.destination > example.source)
            for (std::int32_t i = 0; i < example.destination; ++i) {
                const Extended position = enlargePosition(i, example.source, example.destination);
                fractions.push_back(position - Extended(static_cast<std::int32_t>(position)));
            }
    std::mt19937_64 generator(17);
    for (int n = 0; n < 100000; ++n)
        fractions.push_back(Extended(generator()) / twoTo32 / twoTo32); // 64 random bits below the point
    for (const Extended f : fractions)
        ASSERT_EQ(kernels().cubicWeights(f), cubicWeights(f)) << static_cast<double>(f);
}

TEST_P(FastKernelTest, BlendRowsOfEveryLength)
{
    // Halves and quarters put a + (b - a) * f + 0.5 exactly on a whole number for some byte pairs.
    std::mt19937 generator(16);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    for (std::size_t count = 0; count <= 70; ++count) {
        SCOPED_TRACE(count);
        const Bytes upper = randomBytes(count, generator), lower = randomBytes(count, generator);
        const Extended f = count % 3 == 0 ? Extended(count % 4) / Extended(4) : Extended(fraction(generator));
        Bytes expected(count), actual(count);
        blendRows(upper.data(), lower.data(), expected.data(), count, f);
        kernels().blendRows(upper.data(), lower.data(), actual.data(), count, f);
        ASSERT_EQ(actual, expected);
    }
}

TEST_P(FastKernelTest, AccumulatorRowsOfEveryWidth)
{
    std::mt19937 generator(14);
    std::uniform_int_distribution<std::int32_t> weight(0, 65536);
    for (std::int32_t width = 0; width <= 40; ++width) {
        SCOPED_TRACE(width);
        const auto entries = static_cast<std::size_t>(width);
        std::vector<std::int32_t> expected(3 * entries), actual(3 * entries);
        auto channels = [entries](std::vector<std::int32_t>& all) {
            return std::tuple{all.data(), all.data() + entries, all.data() + 2 * entries};
        };
        const auto [eb, eg, er] = channels(expected);
        const auto [ab, ag, ar] = channels(actual);
        // A head, up to 127 whole rows at 65536 and a tail, as in the reduction to one row.
        const int body = width % 5 == 0 ? 127 : width % 7;
        for (int n = 0; n < body + 2; ++n) {
            const Bytes row = randomBytes(3 * entries, generator);
            const std::int32_t w = n == 0 || n == body + 1 ? weight(generator) : 65536;
            if (n == 0) {
                startRow(row.data(), width, w, eb, eg, er);
                kernels().startRow(row.data(), width, w, ab, ag, ar);
            } else {
                accumulateRow(row.data(), width, w, eb, eg, er);
                kernels().accumulateRow(row.data(), width, w, ab, ag, ar);
            }
        }
        ASSERT_EQ(actual, expected);
    }
}

TEST_P(FastKernelTest, ResolveDividesExactly)
{
    // Numerators on either side of every multiple of lo, for normalisers of real reductions up to
    // the largest, 128 * 65536.
    const std::int32_t normalisers[] = {65538, 65537 + 65536 / 3, 98304, 131072, 152917, 163840, 1 << 22,
                                        (1 << 23) - 1, 1 << 23};
    for (const std::int32_t lo : normalisers) {
        SCOPED_TRACE(lo);
        const std::int32_t half = (lo + 1) / 2;
        std::vector<std::int32_t> sums;
        for (std::int64_t q = 0; q <= 256; ++q)
            for (const std::int64_t offset : {-2, -1, 0, 1, 2})
                if (const std::int64_t acc = q * lo + offset - half; acc >= 0 && acc <= 255LL * (lo + 1))
                    sums.push_back(static_cast<std::int32_t>(acc));
        sums.push_back(255 * (lo + 1)); // the largest sum a reduction can give
        const auto width = static_cast<std::int32_t>(sums.size() / 3);
        const auto entries = static_cast<std::size_t>(width);
        Bytes expected(3 * entries), actual(3 * entries);
        const std::int32_t* blue = sums.data();
        resolveRow(blue, blue + entries, blue + 2 * entries, expected.data(), width, lo, half);
        kernels().resolveRow(blue, blue + entries, blue + 2 * entries, actual.data(), width, lo, half);
        ASSERT_EQ(actual, expected);
    }
}

} // namespace
