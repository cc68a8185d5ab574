// Toning split over threads: every row once, the same bytes as the core filter on one thread.
#include "color.h"
#include "parallel.h"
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

// Large enough for threadsFor to split it on any machine with two processors.
TEST(ParallelTone, SameBytesAsTheCoreFilterAndTheSourceOfACopyStays)
{
    for (const bool bottomUp : {true, false}) {
        const TBitmap source = noise(1501, 1201, bottomUp);
        TBitmap expected(source);
        ApplySepia(expected, 90, 160);
        TBitmap toned;
        toned.Assign(source); // shares the raster until the first write, as the window's copy does
        tone(toned, Toning{true, {90, 160}});
        const TBitmap original = noise(1501, 1201, bottomUp);
        for (int y = 0; y < source.Height(); ++y) {
            ASSERT_EQ(std::memcmp(toned.ScanLine(y), expected.ScanLine(y), source.StrideBytes()), 0) << "row " << y;
            ASSERT_EQ(std::memcmp(source.ScanLine(y), original.ScanLine(y), source.StrideBytes()), 0) << "row " << y;
        }
    }
}

} // namespace
