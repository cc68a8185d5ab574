/*
 * Checks the bitmap resizing routines against worked samples, against each other and under
 * failure. The four axis passes are called through one function type, so a single table can drive
 * enlarging and reducing, across and down, while StretchBitmap is tested as the combination of a
 * width pass and a height pass. Expected pictures come from hand-computed bytes, from the
 * transposed twin pass, or from running the passes separately. Progress goes into one vector
 * shared by the whole file, which the fixture empties before each test; a test that checks several
 * runs clears it in between.
 */
#include "stretchf.h"

#include "errors.h"
#include "stretchf_reference.h"
#include "stretchf_testing.h"

#include "resample_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pass = void (*)(const TBitmap&, TBitmap&, TProgressProc, const stretchf::PassSetup&);

// Shared by the progress callbacks, which are plain functions and have no object to keep state in.
// Its size also serves as a clock: the throwing callbacks further down decide by it when to fail.
std::vector<std::int32_t> reports;
void record(std::int32_t percent) { reports.push_back(percent); }

// A setup of its own whose table hook lets afterCount more tables through and then fails one; later
// ones pass.
stretchf::PassSetup failingTable(int afterCount)
{
    // The count lives in the testing namespace and the returned setup carries just the hook.
    // Calling this function again therefore rearms the failure for setups made earlier too, so
    // make the setup right before the pass it is meant for.
    stretchf::testing::tablesBeforeFailure = afterCount;
    return {.beforeTable = stretchf::testing::failCountedTable};
}

// Builds a picture of one colour, with three bytes to a pixel in the order blue, green, red. It
// serves as source, as expected result and as a marker pattern for rows that must stay untouched.
TBitmap filled(int width, int height, std::uint8_t blue, std::uint8_t green, std::uint8_t red)
{
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = blue;
            row[3 * x + 1] = green;
            row[3 * x + 2] = red;
        }
    }
    return bitmap;
}

// Moves the pixel at column x, row y to column y, row x, three bytes at a time so the channels
// keep their order. Applying it twice gives the original back, which lets a vertical result be
// compared with a horizontal one.
TBitmap transposed(const TBitmap& bitmap)
{
    TBitmap result;
    result.SetSize(bitmap.Height(), bitmap.Width());
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            std::memcpy(result.ScanLine(x) + 3 * y, bitmap.ScanLine(y) + 3 * x, 3);
    return result;
}

// A worked example runs along one row (horizontal) or one column (vertical) in one channel of a
// two-line picture; every other byte holds a constant that must come through unchanged, so a
// mixed-up channel, row or column shows.
enum class Axis { Horizontal, Vertical };
// Differs from the values in the worked examples, so a background byte that strays into the tested
// line changes the result there.
constexpr std::uint8_t background = 77;
constexpr int line = 1;

Bytes runOnLine(Pass pass, Axis axis, const Bytes& values, int target, int channel)
{
    const int size = static_cast<int>(values.size());
    const bool across = axis == Axis::Horizontal;
    TBitmap source = filled(across ? size : 2, across ? 2 : size, background, background, background);
    for (int n = 0; n < size; ++n) {
        std::uint8_t* row = source.ScanLine(across ? line : n);
        row[3 * (across ? n : line) + channel] = values[static_cast<std::size_t>(n)];
    }
    TBitmap destination;
    // A pass takes its target size from the destination, so that must be sized before the call.
    // The dimension across the axis stays 2, as in the source.
    destination.SetSize(across ? target : 2, across ? 2 : target);
    pass(source, destination, nullptr, {});

    // The scan goes row by row, yet the values come out in order along the axis either way: the
    // line contributes consecutive pixels of row 1 when horizontal, and one byte from each row
    // when vertical.
    Bytes result;
    for (int y = 0; y < destination.Height(); ++y) {
        std::uint8_t* row = destination.ScanLine(y);
        for (int x = 0; x < destination.Width(); ++x)
            for (int c = 0; c < 3; ++c) {
                // The other bytes are checked with EXPECT and not ASSERT because a fatal assertion
                // returns without a value, which does not compile in a function returning Bytes.
                const bool onLine = c == channel && (across ? y == line : x == line);
                if (onLine)
                    result.push_back(row[3 * x + c]);
                else
                    EXPECT_EQ(row[3 * x + c], background) << "x " << x << " y " << y << " channel " << c;
            }
    }
    return result;
}

// The expected bytes number as many as target says; a pass that wrote the wrong line would show up
// as background bytes here.
struct LineCase {
    Bytes source;
    int target;
    Bytes expected;
};

// Runs each example through both axes and the three channels, six runs in all, against the same
// expected bytes. A rule changed in one pass but not in its twin fails here for one axis alone.
void checkLineCases(Pass horizontal, Pass vertical, const std::vector<LineCase>& cases)
{
    for (const LineCase& example : cases)
        for (const auto& [pass, axis] : {std::pair{horizontal, Axis::Horizontal}, std::pair{vertical, Axis::Vertical}})
            for (int channel = 0; channel < 3; ++channel) {
                // A failure inside the helper would show the same line for each run; the trace
                // adds the sizes, direction and channel that tell them apart.
                SCOPED_TRACE("source size " + std::to_string(example.source.size()) + " to " +
                             std::to_string(example.target) + (axis == Axis::Horizontal ? " across" : " down") +
                             ", channel " + std::to_string(channel));
                EXPECT_EQ(runOnLine(pass, axis, example.source, example.target, channel), example.expected);
            }
}

// Separates the tests from one another, since both the recorded reports and the allocation setting
// live outside the fixture object.
class StretchTest : public ::testing::Test {
protected:
    void SetUp() override { reports.clear(); }
    // GoogleTest runs this also after a fatal assertion has ended the test body, so the setting is
    // put back on that path too.
    void TearDown() override { stretchf::testing::FailAllocations(-1); }
};

TEST_F(StretchTest, CubicWeightsAtExactFractions)
{
    struct WeightCase {
        stretchf::Extended f;
        stretchf::CubicWeights weights;
    };
    // Weights are in units of 1/65536. The rows for 0.25 and 0.5 add up to 65538, not 65536: -3583
    // + 53760 + 17920 - 2559. The exact integers matter, because normalising them to a sum of
    // 65536 would change result bytes. The row for 0.75 is the one for 0.25 reversed.
    const WeightCase cases[] = {
        {0.0, {0, 65536, 0, 0}},
        {0.25, {-3583, 53760, 17920, -2559}},
        {0.5, {-4095, 36864, 36864, -4095}},
        {0.75, {-2559, 17920, 53760, -3583}},
    };
    for (const auto& [f, weights] : cases)
        EXPECT_EQ(stretchf::cubicWeights(f), weights) << "f = " << static_cast<double>(f);
}

TEST_F(StretchTest, EnlargementExamples)
{
    // Destination i lies at i * (source - 1) / (target - 1). For four samples to 7 the positions
    // are 0, 0.5, 1, 1.5 and so on. Position 0.5 has no sample to its left and blends its pair, (0
    // + 255) / 2 giving 128. Position 1.5 uses four samples: for 100, 0, 255, 100 that is 36864 *
    // 255 - 4095 * 200 + 32768 = 8614088, and divided by 65536 it gives 131.
    checkLineCases(EnlargeHorizontal, EnlargeVertical,
                   {
                       {{0, 255}, 4, {0, 85, 170, 255}},
                       {{0, 255, 255, 0}, 7, {0, 128, 255, 255, 255, 128, 0}},  // sum 18833408 clamped
                       {{255, 0, 0, 255}, 7, {255, 128, 0, 0, 0, 128, 255}},    // sum -2055682 clamped
                       {{100, 0, 255, 100}, 7, {100, 50, 0, 131, 255, 178, 100}},
                       {{0, 100, 200}, 5, {0, 50, 100, 150, 200}}, // three samples: blends, then the copy
                       {{42}, 5, {42, 42, 42, 42, 42}},            // one sample: copies
                   });
}

TEST_F(StretchTest, ReductionExamples)
{
    // Each destination averages source / target samples, cut ones counting in part. Five to 2
    // means 2.5 samples each: (10 + 20 + 30 / 2) / 2.5 = 18 and (30 / 2 + 40 + 50) / 2.5 = 42. The
    // shared middle sample is split, so its weight is neither lost nor counted twice.
    checkLineCases(ReduceHorizontal, ReduceVertical,
                   {
                       {{10, 20, 30, 40, 50}, 2, {18, 42}},
                       {{0, 100, 200}, 2, {33, 167}},
                       {{0, 30, 60, 90, 120, 150, 180}, 3, {21, 90, 159}},
                       {{0, 255}, 1, {128}}, // exactly half-way rounds up
                       {{0, 0, 0, 255, 255}, 2, {0, 204}},
                       {{0, 255, 255}, 1, {170}}, // reducing to 1 averages the whole line
                   });
}

TEST_F(StretchTest, ReductionBoundariesAndNormaliser)
{
    struct BoundaryCase {
        int source, destination;
        std::vector<std::int32_t> index, fraction;
        std::int64_t lo;
    };
    // Boundary k is k * source / destination, split into a whole index and a fraction in 1/65536.
    // For 7 to 3, boundary 2 is 4.667, giving 4 and 43690 after truncation, and the normaliser is
    // 7 * 65536 / 3 = 152917, truncated as well.
    const BoundaryCase cases[] = {
        {5, 2, {0, 2, 5}, {0, 32768, 0}, 163840},
        {3, 2, {0, 1, 3}, {0, 32768, 0}, 98304},
        {7, 3, {0, 2, 4, 7}, {0, 21845, 43690, 0}, 152917},
        {2, 1, {0, 2}, {0, 0}, 131072},
    };
    for (const BoundaryCase& example : cases) {
        SCOPED_TRACE(std::to_string(example.source) + " to " + std::to_string(example.destination));
        std::vector<std::int32_t> index, fraction;
        // Runs to destination inclusive, because n cells have n + 1 boundaries. The last index
        // equals the source size, one past the final sample, and its fraction must be 0 or a
        // sample beyond the end would gain weight.
        for (int k = 0; k <= example.destination; ++k) {
            const stretchf::ReduceBoundary boundary = stretchf::reduceBoundary(k, example.source, example.destination);
            index.push_back(boundary.index);
            fraction.push_back(boundary.fraction);
        }
        EXPECT_EQ(index, example.index);
        EXPECT_EQ(fraction, example.fraction);
        EXPECT_EQ(stretchf::reduceNormaliser(example.source, example.destination), example.lo);
    }
}

TEST_F(StretchTest, BlendsOfLongRowsAreSingleBlends)
{
    // Long rows may take their products from tables; each byte must still be the blend of its pair.
    std::mt19937 generator(23);
    // Draws int and narrows afterwards, since the standard does not allow a byte type as the
    // distribution's result type. The expected values are computed from the same drawn bytes, so
    // the test does not depend on which bytes a library's distribution yields.
    std::uniform_int_distribution<int> byte(0, 255);
    // The third is divided in Extended itself, so the fraction is not rounded to double before it
    // gets there. With 0.5 the exact half-way cases are covered too, such as 0 and 255.
    for (const std::size_t count : {std::size_t{3}, std::size_t{511}, std::size_t{512}, std::size_t{4000}})
        for (const stretchf::Extended f : {stretchf::Extended(0.5), stretchf::Extended(1) / stretchf::Extended(3)}) {
            Bytes upper(count), lower(count), blended(count);
            for (std::size_t n = 0; n < count; ++n) {
                upper[n] = static_cast<std::uint8_t>(byte(generator));
                lower[n] = static_cast<std::uint8_t>(byte(generator));
            }
            stretchf::blendRows(upper.data(), lower.data(), blended.data(), count, f);
            for (std::size_t n = 0; n < count; ++n)
                ASSERT_EQ(blended[n], stretchf::blend(upper[n], lower[n], f)) << n << " of " << count;
        }
}

// The two passes of an axis share one rule: the vertical pass gives the horizontal one's bytes,
// transposed, also on random pictures where most samples are cubic or cut by a boundary.
TEST_F(StretchTest, VerticalPassesMatchHorizontalOnTransposedPictures)
{
    // Sizes describe the horizontal run; target replaces the width, and the height stays as it is.
    struct Case {
        Pass horizontal, vertical;
        int width, height, target;
    };
    // Near-equal sizes such as 17 to 16 put a fraction on each inner boundary: boundary k lies at
    // k + k / 16. The larger ratios cover several samples per cell or several destinations per
    // interval.
    const Case cases[] = {
        {EnlargeHorizontal, EnlargeVertical, 9, 4, 23},
        {EnlargeHorizontal, EnlargeVertical, 5, 3, 6},
        {ReduceHorizontal, ReduceVertical, 23, 4, 9},
        {ReduceHorizontal, ReduceVertical, 17, 3, 16},
    };
    unsigned seed = 1;
    for (const Case& example : cases) {
        SCOPED_TRACE(std::to_string(example.width) + " to " + std::to_string(example.target));
        const TBitmap source = randomBitmap(example.width, example.height, seed++);
        TBitmap across;
        across.SetSize(example.target, example.height);
        example.horizontal(source, across, nullptr, {});

        // The vertical pass gets the picture on its side: a 9 x 4 source becomes 4 x 9 and grows
        // to 4 x 23. Turned back it is 23 x 4, the size of the horizontal result, so the bytes can
        // be compared directly.
        const TBitmap turned = transposed(source);
        TBitmap down;
        down.SetSize(example.height, example.target);
        example.vertical(turned, down, nullptr, {});
        EXPECT_EQ(pixels(transposed(down)), pixels(across));
    }
}

TEST_F(StretchTest, UniformPicturesStayUniform)
{
    struct Case {
        int width, height, targetWidth, targetHeight;
    };
    // Covers both axes reduced, both enlarged, one of each in either combination, and a single
    // pixel. White and black matter most, as a small error in the weights has no room there: at
    // fraction 0.5 white gives 255 * 65538 + 32768, which divided by 65536 is 255.5 and still
    // truncates to 255.
    const Case sizes[] = {{640, 480, 256, 256}, {100, 60, 256, 256}, {7, 3, 2, 11}, {4, 5, 9, 4}, {1, 1, 5, 3}};
    const std::uint8_t colours[][3] = {{255, 255, 255}, {0, 0, 0}, {13, 200, 77}};
    for (const auto& [width, height, targetWidth, targetHeight] : sizes)
        for (const auto& colour : colours) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " with blue " +
                         std::to_string(colour[0]));
            TBitmap bitmap = filled(width, height, colour[0], colour[1], colour[2]);
            StretchBitmap(&bitmap, targetWidth, targetHeight);
            ASSERT_EQ(bitmap.Width(), targetWidth);
            ASSERT_EQ(bitmap.Height(), targetHeight);
            EXPECT_EQ(pixels(bitmap), pixels(filled(targetWidth, targetHeight, colour[0], colour[1], colour[2])));
        }
}

TEST_F(StretchTest, PreviewOfAGradientIsMonotonic)
{
    // Three ramps at once: blue rises with x, green rises with y and red falls with x. Averaging
    // must not reverse their direction, and each channel goes its own way, so swapped channels or
    // axes fail.
    TBitmap bitmap;
    bitmap.SetSize(640, 480);
    for (int y = 0; y < 480; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < 640; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x * 255 / 639);         // left to right
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / 479);     // top to bottom
            row[3 * x + 2] = static_cast<std::uint8_t>(255 - x * 255 / 639); // right to left
        }
    }
    StretchBitmap(&bitmap, 256, 256);
    ASSERT_EQ(bitmap.Width(), 256);
    ASSERT_EQ(bitmap.Height(), 256);
    for (int y = 0; y < 256; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        // The top row is compared with itself, which passes trivially and spares a special case.
        const std::uint8_t* above = bitmap.ScanLine(y > 0 ? y - 1 : 0);
        for (int x = 0; x < 256; ++x) {
            // Index 3 * x - 3 is the blue byte of the pixel to the left and 3 * x - 1 is its red
            // byte, so column 0 has nothing to compare with.
            if (x > 0) {
                EXPECT_GE(row[3 * x], row[3 * x - 3]) << x << ", " << y;
                EXPECT_LE(row[3 * x + 2], row[3 * x - 1]) << x << ", " << y;
            }
            EXPECT_GE(row[3 * x + 1], above[3 * x + 1]) << x << ", " << y;
            EXPECT_EQ(row[3 * x], bitmap.ScanLine(0)[3 * x]) << "columns stay constant";
        }
    }
    EXPECT_EQ(bitmap.ScanLine(0)[0], 0);
    // The last column averages 2.5 samples, (254 / 2 + 254 + 255) / 2.5 = 254.4, so a full 255
    // cannot be demanded.
    EXPECT_GE(bitmap.ScanLine(255)[3 * 255], 254);
    EXPECT_GE(bitmap.ScanLine(255)[3 * 255 + 1], 254);
}

TEST_F(StretchTest, WidthIsResizedBeforeHeight)
{
    // One axis grows and the other shrinks, so the two orders of passes round at different points
    // and can be told apart.
    const TBitmap original = randomBitmap(100, 100, 7);
    TBitmap bitmap = original;
    StretchBitmap(&bitmap, 300, 50);
    ASSERT_EQ(bitmap.Width(), 300);
    ASSERT_EQ(bitmap.Height(), 50);

    TBitmap wide;
    wide.SetSize(300, 100);
    EnlargeHorizontal(original, wide, nullptr);
    TBitmap widthFirst;
    widthFirst.SetSize(300, 50);
    ReduceVertical(wide, widthFirst, nullptr);
    EXPECT_EQ(pixels(bitmap), pixels(widthFirst));

    // The other order gives other bytes on this picture, so the comparison above can tell.
    TBitmap low;
    low.SetSize(100, 50);
    ReduceVertical(original, low, nullptr);
    TBitmap heightFirst;
    heightFirst.SetSize(300, 50);
    EnlargeHorizontal(low, heightFirst, nullptr);
    EXPECT_NE(pixels(heightFirst), pixels(widthFirst));
    // The picture is generated afresh from the same seed, so this comparison would also show a
    // change that reached the original through the bitmap assigned from it.
    EXPECT_EQ(pixels(original), pixels(randomBitmap(100, 100, 7))) << "the source is left alone";
}

TEST_F(StretchTest, OnePixelSources)
{
    // One pixel wide, enlarged in width: every row repeats its own pixel.
    TBitmap narrow = randomBitmap(1, 3, 11);
    const TBitmap narrowSource = narrow;
    // With a single sample there are no intervals to interpolate in, so the general position
    // formula cannot supply a neighbour; the pixel must be repeated.
    StretchBitmap(&narrow, 5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(0, std::memcmp(narrow.ScanLine(y) + 3 * x, narrowSource.ScanLine(y), 3)) << x << ", " << y;

    // One row high, enlarged in height: every row is a copy of it.
    TBitmap flat = randomBitmap(3, 1, 12);
    const TBitmap flatSource = flat;
    // The width already matches, so the height pass runs alone; nine bytes are the three pixels of
    // a row.
    StretchBitmap(&flat, 3, 4);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(0, std::memcmp(flat.ScanLine(y), flatSource.ScanLine(0), 9)) << y;

    // Reduced to one pixel: the average of the whole row, and of the whole column.
    TBitmap row = filled(3, 1, 0, 0, 0);
    row.ScanLine(0)[4] = 255; // green: 0, 255, 0
    row.ScanLine(0)[8] = 90;  // red: 0, 0, 90
    StretchBitmap(&row, 1, 1);
    // The channels are averaged apart from one another: 255 / 3 = 85 for green and 90 / 3 = 30 for
    // red.
    EXPECT_EQ(pixels(row), (Bytes{0, 85, 30}));

    TBitmap column = filled(1, 4, 10, 0, 255);
    column.ScanLine(3)[0] = 50;  // blue: 10, 10, 10, 50
    column.ScanLine(0)[1] = 255; // green: 255, 0, 0, 0
    StretchBitmap(&column, 1, 1);
    // Blue is (10 + 10 + 10 + 50) / 4 = 20, and green is 255 / 4 = 63.75, rounded to 64.
    EXPECT_EQ(pixels(column), (Bytes{20, 64, 255}));
}

TEST_F(StretchTest, ProgressOfBothPasses)
{
    StretchBitmap(nullptr, 1, 1, record); // keeps the vector clean for the first case

    TBitmap grow = randomBitmap(2, 3, 3);
    StretchBitmap(&grow, 4, 5, record);
    // Each pass reports its start and then once after each row. The width pass works on the 3
    // source rows and gives 0, then 100 * y / 4: 0, 25, 50. The height pass works on the 5 target
    // rows and gives 50, then 50 + 100 * y / 8, truncated: 50, 62, 75, 87, 100.
    const std::vector<std::int32_t> expected{0, 0, 25, 50, 50, 50, 62, 75, 87, 100};
    EXPECT_EQ(reports, expected);

    // Reducing reports the same values as enlarging.
    reports.clear();
    TBitmap mixed = randomBitmap(4, 3, 4);
    StretchBitmap(&mixed, 2, 5, record);
    EXPECT_EQ(reports, expected);
}

TEST_F(StretchTest, ProgressOfOneAxis)
{
    // The same bitmap goes through the whole test, so each call starts from the size the previous
    // one left: 100 x 40, 300 x 40, 100 x 40, then 100 x 80.
    TBitmap wide = randomBitmap(100, 40, 5);
    StretchBitmap(&wide, 300, 40, record);
    // One report for the start plus one for each of the 40 rows, so report n belongs to row n - 1.
    ASSERT_EQ(reports.size(), 41u);
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports[1], 0);
    EXPECT_EQ(reports[20], 24); // after row 19: 1900 / 78
    EXPECT_EQ(reports.back(), 50);
    const std::vector<std::int32_t> enlarged = reports;

    reports.clear();
    StretchBitmap(&wide, 100, 40, record);
    EXPECT_EQ(reports, enlarged);

    reports.clear();
    StretchBitmap(&wide, 100, 80, record);
    ASSERT_EQ(reports.size(), 81u);
    // Without a width pass the reports still begin at 50: the first half belongs to the width even
    // when nothing is done for it.
    EXPECT_EQ(reports.front(), 50);
    EXPECT_EQ(reports[1], 50);
    EXPECT_EQ(reports[40], 74); // after row 39: 3900 / 158 + 50
    EXPECT_EQ(reports.back(), 100);
    for (std::size_t n = 1; n < reports.size(); ++n)
        EXPECT_LE(reports[n - 1], reports[n]);

    reports.clear();
    StretchBitmap(&wide, 100, 80, record);
    EXPECT_TRUE(reports.empty()) << "nothing changes, nothing is reported";
}

// A pass over a single row has no divisor for its row reports; it reports the end of its half.
TEST_F(StretchTest, ProgressOfSingleRowPasses)
{
    struct Case {
        int width, height, targetWidth, targetHeight;
        std::vector<std::int32_t> expected;
    };
    // With one row the divisor rows - 1 would be 0. Reducing 5 x 4 to 2 x 1 shows both kinds: the
    // width pass has four rows and gives 0, then 0, 16, 33, 50, while the height pass has a single
    // target row and goes from 50 straight to 100.
    const Case cases[] = {
        {5, 1, 9, 1, {0, 50}},
        {5, 1, 3, 1, {0, 50}},
        {5, 4, 5, 1, {50, 100}},
        {5, 1, 9, 3, {0, 50, 50, 50, 75, 100}},
        {5, 4, 2, 1, {0, 0, 16, 33, 50, 50, 100}},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(std::to_string(example.width) + " x " + std::to_string(example.height));
        reports.clear();
        TBitmap bitmap = randomBitmap(example.width, example.height, 9);
        StretchBitmap(&bitmap, example.targetWidth, example.targetHeight, record);
        EXPECT_EQ(reports, example.expected);
    }
}

TEST_F(StretchTest, NullAndEmptyBitmapsAreLeftAlone)
{
    StretchBitmap(nullptr, 10, 10, record);
    // The size is invalid as well, yet nothing is thrown: the null check has to come before the
    // size check.
    StretchBitmap(nullptr, 0, -1, record);

    TBitmap empty;
    StretchBitmap(&empty, 10, 10, record);
    EXPECT_TRUE(empty.Empty());

    TBitmap emptyPalette;
    emptyPalette.ResetRaster(0, 0, pf8bit, 8, true);
    StretchBitmap(&emptyPalette, 10, 10, record);
    EXPECT_EQ(emptyPalette.PixelFormat(), pf8bit) << "an empty bitmap is not converted";

    TBitmap noRows;
    // Having a width but no rows also counts as empty, so the width must stay 5 and not become 10.
    noRows.SetSize(5, 0);
    StretchBitmap(&noRows, 10, 10, record);
    EXPECT_EQ(noRows.Width(), 5);
    EXPECT_TRUE(reports.empty());
}

TEST_F(StretchTest, TargetSizesBelowOneAreRejectedBeforeAnythingChanges)
{
    // Zero and negative values are tried in either position, so a check of just one dimension, or
    // one that compares with 0 alone, fails.
    const std::pair<int, int> targets[] = {{0, 5}, {5, 0}, {-1, 5}, {5, -3}, {0, 0}};
    const TBitmap original = randomBitmap(4, 3, 13);
    for (const auto& [width, height] : targets) {
        TBitmap bitmap = original;
        EXPECT_THROW(StretchBitmap(&bitmap, width, height, record), InvalidSize) << width << " x " << height;
        EXPECT_EQ(bitmap.Width(), 4);
        EXPECT_EQ(bitmap.Height(), 3);
        EXPECT_EQ(pixels(bitmap), pixels(original));

        // The size check must also precede the conversion to 24 bits, or a rejected call would
        // still have changed the bitmap's format.
        TBitmap palette;
        palette.ResetRaster(4, 3, pf8bit, 8, true);
        EXPECT_THROW(StretchBitmap(&palette, width, height, record), InvalidSize);
        EXPECT_EQ(palette.PixelFormat(), pf8bit);
    }
    EXPECT_TRUE(reports.empty());
}

// Needs TBitmap::SetPixelFormat to expand palette indices to their colours.
TEST_F(StretchTest, PaletteBitmapIsConvertedEvenWithoutResize)
{
    // Products above 255 are cut to a byte, so entry 100 is blue 100, green 155 and red 700 - 512
    // = 188. The three channels follow different rules, which makes a swapped channel or a
    // neighbouring entry visible.
    std::vector<TRGBQuad> palette(256);
    for (int n = 0; n < 256; ++n)
        palette[static_cast<std::size_t>(n)] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(255 - n),
                                                static_cast<std::uint8_t>(n * 7), 0};
    TBitmap bitmap;
    bitmap.ResetRaster(256, 256, pf8bit, 8, true);
    bitmap.SetPalette(palette);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>(x + y);

    StretchBitmap(&bitmap, 256, 256, record);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    EXPECT_TRUE(bitmap.Palette().empty());
    EXPECT_TRUE(reports.empty());
    ASSERT_EQ(bitmap.Width(), 256);
    ASSERT_EQ(bitmap.Height(), 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // The cast repeats the wrap-around used when the indices were written; x + y reaches
            // 510, beyond the 256 entries.
            const TRGBQuad& colour = palette[static_cast<std::uint8_t>(x + y)];
            const std::uint8_t* pixel = bitmap.ScanLine(y) + 3 * x;
            ASSERT_EQ(Bytes(pixel, pixel + 3), (Bytes{colour.Blue, colour.Green, colour.Red})) << x << ", " << y;
        }
}

TEST_F(StretchTest, PassWithoutMemoryThrowsAndWritesNothing)
{
    // The tables field is the number of tables the pass sets up, and the loop fails each of them
    // in turn. A number too high would make the last round not throw; one too low would leave a
    // table untested, so keep it in step with the pass.
    struct Case {
        Pass pass;
        int sourceWidth, sourceHeight, width, height, tables;
        std::int32_t firstReport;
    };
    const Case cases[] = {
        {EnlargeHorizontal, 4, 3, 9, 3, 2, 0},
        {ReduceHorizontal, 9, 3, 4, 3, 2, 0},
        {EnlargeVertical, 3, 4, 3, 9, 1, 50},
        {ReduceVertical, 3, 9, 3, 4, 3, 50},
    };
    for (const Case& example : cases)
        for (int failing = 0; failing < example.tables; ++failing) {
            SCOPED_TRACE("first report " + std::to_string(example.firstReport) + ", failing table " +
                         std::to_string(failing));
            reports.clear();
            const TBitmap source = randomBitmap(example.sourceWidth, example.sourceHeight, 17);
            // The marker bytes prove that no row is written until the last table exists.
            TBitmap destination = filled(example.width, example.height, 0xAB, 0xAB, 0xAB);
            // Made inside the loop because a failure is used up once it has happened and the count
            // must be set again for the next table.
            const stretchf::PassSetup setup = failingTable(failing);
            EXPECT_THROW(example.pass(source, destination, record, setup), std::bad_alloc);
            EXPECT_EQ(pixels(destination), pixels(filled(example.width, example.height, 0xAB, 0xAB, 0xAB)));
            // The start of the pass is reported before the first table is requested, hence exactly
            // one report. The braces matter: they make a list of one element, whereas parentheses
            // would make a vector of firstReport zeros.
            EXPECT_EQ(reports, std::vector<std::int32_t>{example.firstReport});

            // The failure is spent: the same pass works again.
            reports.clear();
            example.pass(source, destination, record, setup);
            EXPECT_EQ(reports.back(), example.firstReport + 50);
        }
}

TEST_F(StretchTest, AResizeWhosePassRunsOutOfMemoryFails)
{
    // The width pass fails: the bitmap is left exactly as it was, and the height pass never runs.
    const TBitmap original = randomBitmap(4, 3, 19);
    TBitmap bitmap = original;
    EXPECT_THROW(StretchBitmap(&bitmap, 8, 6, record, failingTable(0)), std::bad_alloc);
    ASSERT_EQ(bitmap.Width(), 4);
    ASSERT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(pixels(bitmap), pixels(original));
    EXPECT_EQ(reports, std::vector<std::int32_t>{0});

    // The height pass fails (after the two tables of the width pass): as with any other failure the
    // finished width pass stays, and no row of the new height exists.
    reports.clear();
    const TBitmap second = randomBitmap(4, 3, 20);
    bitmap = second;
    // Tables 0 and 1 belong to the width pass, so letting two through makes the first table of the
    // height pass fail.
    EXPECT_THROW(StretchBitmap(&bitmap, 8, 2, record, failingTable(2)), std::bad_alloc);
    TBitmap widened;
    widened.SetSize(8, 3);
    EnlargeHorizontal(second, widened, nullptr);
    ASSERT_EQ(bitmap.Width(), 8);
    ASSERT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(pixels(bitmap), pixels(widened));
    // Four reports come from the finished width pass over three rows, and the last 50 is the start
    // of the height pass, given before its table failed.
    EXPECT_EQ(reports, (std::vector<std::int32_t>{0, 0, 25, 50, 50}));
}

// Records first and then counts, so the throw happens on the sixth report itself. It depends on
// the vector being empty when the resize starts.
void failAfterWidthPass(std::int32_t percent)
{
    record(percent);
    if (reports.size() == 6) // 0, 0, 25, 50 from the width pass, then 50 and the first height row
        throw std::runtime_error("stop");
}

// Fails after the first row of the width pass with the same exception type as a missing table, so
// a pass that caught std::bad_alloc and carried on would be found out.
void outOfMemoryInProgress(std::int32_t percent)
{
    record(percent);
    if (reports.size() == 2)
        throw std::bad_alloc();
}

TEST_F(StretchTest, OtherFailuresReachTheCaller)
{
    const TBitmap original = randomBitmap(2, 3, 21);
    TBitmap bitmap = original;
    EXPECT_THROW(StretchBitmap(&bitmap, 4, 5, failAfterWidthPass), std::runtime_error);
    TBitmap widened;
    widened.SetSize(4, 3);
    EnlargeHorizontal(original, widened, nullptr);
    ASSERT_EQ(bitmap.Width(), 4);
    ASSERT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(pixels(bitmap), pixels(widened)) << "the finished width pass is kept";

    // An out-of-memory from elsewhere inside a pass travels the same way.
    reports.clear();
    bitmap = original;
    EXPECT_THROW(StretchBitmap(&bitmap, 4, 5, outOfMemoryInProgress), std::bad_alloc);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(StretchTest, ReductionOfAPanorama)
{
    // 40000 samples are beyond 32767, and 30000 to 100 beyond 128 times the target.
    constexpr int panorama = 40000;
    TBitmap uniform = filled(panorama, 2, 200, 10, 255);
    StretchBitmap(&uniform, 256, 2);
    EXPECT_EQ(pixels(uniform), pixels(filled(256, 2, 200, 10, 255)));

    TBitmap tall = filled(2, panorama, 200, 10, 255);
    StretchBitmap(&tall, 2, 256);
    EXPECT_EQ(pixels(tall), pixels(filled(2, 256, 200, 10, 255)));

    // Each destination adds up 300 samples; at 255 their plain sum is 76500, which no longer fits
    // in 16 bits.
    TBitmap dense = filled(30000, 1, 255, 255, 255);
    StretchBitmap(&dense, 100, 1);
    EXPECT_EQ(pixels(dense), pixels(filled(100, 1, 255, 255, 255)));
    TBitmap denseTall = filled(1, 30000, 255, 0, 255);
    StretchBitmap(&denseTall, 1, 100);
    EXPECT_EQ(pixels(denseTall), pixels(filled(1, 100, 255, 0, 255)));

    // Black left half, white right half: the boundary at 20000 falls between destinations 127 and 128.
    TBitmap step = filled(panorama, 1, 0, 0, 0);
    for (int x = panorama / 2; x < panorama; ++x)
        std::memset(step.ScanLine(0) + 3 * x, 255, 3);
    const TBitmap stepSource = step;
    StretchBitmap(&step, 256, 1);
    for (int x = 0; x < 256; ++x)
        EXPECT_EQ(step.ScanLine(0)[3 * x], x < 128 ? 0 : 255) << x;

    step = stepSource;
    StretchBitmap(&step, 1, 1);
    EXPECT_EQ(pixels(step), (Bytes{128, 128, 128})) << "half-way rounds up";
}

TEST_F(StretchTest, EnlargementBeyondThirtyTwoBitPositions)
{
    // (50001 - 1) * (50000 - 1) exceeds 2^31 - 1.
    constexpr int source = 50000;
    constexpr int target = 50001;
    TBitmap uniform = filled(source, 1, 255, 255, 255);
    StretchBitmap(&uniform, target, 1);
    EXPECT_EQ(pixels(uniform), pixels(filled(target, 1, 255, 255, 255)));

    // Blocks of 1000 equal samples: wherever the four samples around a position lie in one block,
    // the result is that block's value, which only holds if every position lands where it should.
    auto block = [](std::int64_t x) { return static_cast<std::uint8_t>((x / 1000) % 2 == 0 ? 40 : 210); };
    // The end samples get values of their own, 1 and 254, because the first and last destination
    // must be exact copies of them.
    TBitmap blocks;
    blocks.SetSize(source, 1);
    for (int x = 0; x < source; ++x)
        std::memset(blocks.ScanLine(0) + 3 * x, block(x), 3);
    blocks.ScanLine(0)[0] = 1;
    blocks.ScanLine(0)[3 * (source - 1)] = 254;
    // Must be taken before the next line, which resizes blocks in place.
    TBitmap tall = transposed(blocks);
    StretchBitmap(&blocks, target, 1);
    StretchBitmap(&tall, 1, target);
    ASSERT_EQ(tall.Height(), target);
    const std::uint8_t* row = blocks.ScanLine(0);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[3 * (target - 1)], 254);
    int checked = 0;
    // The index is 64 bits wide because i * (source - 1) reaches 49999 * 49999, about 2.5 thousand
    // million, which does not fit in 32 signed bits.
    for (std::int64_t i = 1; i < target - 1; ++i) {
        const std::int64_t c = i * (source - 1) / (target - 1);
        // Skips positions whose four samples, c - 1 to c + 2, touch an altered end sample or lie
        // in two blocks. Around the edge at 1000 these are c = 998, 999 and 1000; c = 1001 uses
        // samples 1000 to 1003 and is checked.
        if (c < 2 || c + 2 >= source - 1 || block(c - 1) != block(c + 2))
            continue;
        ++checked;
        ASSERT_EQ(row[3 * i], block(c)) << i;
        ASSERT_EQ(tall.ScanLine(static_cast<int>(i))[0], block(c)) << i;
    }
    // Guards against a loop that skips nearly everything. The 49 block edges cost 3 positions each
    // and the two ends 2 each, which leaves 49848 of the 49999 inner positions.
    EXPECT_GT(checked, 49000);
}

} // namespace
