// Toning rows in place and split over threads: every row once, the same bytes as the core filter.
#include "color.h"
#include "parallel.h"
#include "tonerows.h"
#include "workflow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using namespace workflow;

TEST(RowRanges, EveryRowOnceWhateverTheSplit)
{
    struct Case {
        int rows;
        unsigned threads;
    };
    const Case cases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 4}, {17, 4}, {1000, 15}, {5, 1}, {5, 0}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.rows));
        forRowRanges(c.rows, c.threads, [&](int first, int count) {
            EXPECT_GT(count, 0);
            for (int r = first; r < first + count; ++r)
                seen[static_cast<std::size_t>(r)].fetch_add(1);
        });
        for (int r = 0; r < c.rows; ++r)
            EXPECT_EQ(seen[static_cast<std::size_t>(r)].load(), 1) << c.rows << " rows on " << c.threads << ", row " << r;
    }
}

TEST(RowRanges, AFailureOfAnyRangeReachesTheCaller)
{
    EXPECT_THROW(forRowRanges(100, 4,
                              [](int first, int) {
                                  if (first > 0)
                                      throw std::runtime_error("range");
                              }),
                 std::runtime_error);
}

TBitmap noise(int width, int height, bool bottomUp)
{
    TBitmap bitmap;
    bitmap.ResetRaster(width, height, pf24bit, 24, bottomUp);
    std::mt19937 random(static_cast<std::uint32_t>(width + height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::size_t x = 0; x < bitmap.StrideBytes(); ++x)
            row[x] = static_cast<std::uint8_t>(random());
    }
    return bitmap;
}

// Both loops, walking a bottom-up raster from the top as the threads do, at widths around the
// vector blocks' sizes.
TEST(RowToner, BothLoopsGiveTheCoreFilterBytes)
{
    for (const bool plain : {true, false})
        for (const int width : {1, 2, 15, 16, 17, 33, 100}) {
            const TBitmap source = noise(width, 7, true);
            TBitmap expected(source);
            ApplySepia(expected, 117, 137);
            TBitmap toned(source);
            const auto stride = static_cast<std::ptrdiff_t>(toned.StrideBytes());
            RowToner(workflow::Toning{true, workflow::Tint{117, 137}}, plain).tone(toned.ScanLine(0), -stride, toned.Height(), width);
            for (int y = 0; y < 7; ++y)
                ASSERT_EQ(std::memcmp(toned.ScanLine(y), expected.ScanLine(y), source.StrideBytes()), 0)
                    << (plain ? "plain" : "dispatched") << " width " << width << " row " << y;
        }
}

// Large enough for threadsFor to split it on any machine with two processors.
TEST(ParallelTone, SameBytesAsTheCoreFilterAndTheSourceOfACopyStays)
{
    for (const bool bottomUp : {true, false}) {
        const TBitmap source = noise(1501, 1201, bottomUp);
        TBitmap expected(source);
        ApplySepia(expected, 90, 160);
        TBitmap toned;
        toned.Assign(source); // shares the raster until the first write, as the window's copy does
        tone(toned, workflow::Toning{true, {90, 160}});
        const TBitmap original = noise(1501, 1201, bottomUp);
        for (int y = 0; y < source.Height(); ++y) {
            ASSERT_EQ(std::memcmp(toned.ScanLine(y), expected.ScanLine(y), source.StrideBytes()), 0) << "row " << y;
            ASSERT_EQ(std::memcmp(source.ScanLine(y), original.ScanLine(y), source.StrideBytes()), 0) << "row " << y;
        }
    }
}

} // namespace
