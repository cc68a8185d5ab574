// Toning rows in place and split over threads: every row once, the same bytes as the core filter.
#include "color.h"
#include "parallel.h"
#include "stretchf.h"
#include "stretchrows.h"
#include "tonerows.h"
#include "workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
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

TEST(Pieces, EveryPieceOnceAndAFailureReachesTheCaller)
{
    struct Case {
        int pieces;
        unsigned threads;
    };
    const Case cases[] = {{0, 4}, {1, 4}, {3, 8}, {100, 4}, {7, 1}, {5, 0}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.pieces));
        forEachPiece(c.pieces, c.threads, [&](const std::function<int()>& take) {
            for (int piece = take(); piece >= 0; piece = take())
                seen[static_cast<std::size_t>(piece)].fetch_add(1);
        });
        for (int p = 0; p < c.pieces; ++p)
            EXPECT_EQ(seen[static_cast<std::size_t>(p)].load(), 1)
                << c.pieces << " on " << c.threads << ", piece " << p;
    }
    EXPECT_THROW(forEachPiece(50, 4,
                              [](const std::function<int()>& take) {
                                  for (int piece = take(); piece >= 0; piece = take())
                                      if (piece == 30)
                                          throw std::runtime_error("piece");
                              }),
                 std::runtime_error);
}

TBitmap noise(int width, int height, bool bottomUp, TPixelFormat format = pf24bit, int bitCount = 24)
{
    TBitmap bitmap;
    bitmap.ResetRaster(width, height, format, bitCount, bottomUp);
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
TEST(SpareProcessors, NeverMoreThanTheRunningJobsLeaveFree)
{
    const RunningJob self;
    const unsigned processors = threadsFor(~std::uint64_t{0});
    unsigned taken = 0;
    while (takeSpareProcessor(1))
        ++taken;
    EXPECT_EQ(taken, processors - 1);
    if (taken > 0) {
        releaseSpareProcessor();
        EXPECT_TRUE(takeSpareProcessor(1));
        EXPECT_FALSE(takeSpareProcessor(1));
    }
    for (; taken > 0; --taken)
        releaseSpareProcessor();

    // A second helper only while every running job could have two.
    if (processors >= 4) {
        std::vector<std::optional<RunningJob>> others(processors / 3);
        for (auto& other : others)
            other.emplace();
        EXPECT_FALSE(takeSpareProcessor(2));
        ASSERT_TRUE(takeSpareProcessor(1));
        releaseSpareProcessor();
        others.pop_back();
        ASSERT_TRUE(takeSpareProcessor(2));
        releaseSpareProcessor();
    }
}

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

bool samePixels(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * static_cast<std::size_t>(a.Width())) != 0)
            return false;
    return true;
}

// Each pass split over 1 to 6 threads (and over what threadsFor grants) gives StretchBitmap's bytes
// at the process's kernel level (the suite runs once per level): reducing and enlarging, one axis or
// both, odd widths, targets of one pixel and more threads than rows, bottom-up rows and a source
// that is not 24-bit.
TEST(StretchRows, SameBytesAsTheResamplerAtEveryThreadCount)
{
    struct Case {
        int width, height, targetWidth, targetHeight;
        bool bottomUp = false;
        bool thirtyTwo = false;
    };
    const Case cases[] = {
        {1501, 1201, 256, 256, true}, {17, 5, 3, 40},        {321, 243, 643, 487},    {1, 1, 9, 9},
        {300, 200, 1, 1},             {999, 3, 1, 700},      {5, 999, 1001, 1},       {100, 100, 100, 37},
        {257, 64, 64, 64},            {33, 4001, 31, 4},     {40000, 3, 256, 5},      {61, 47, 29, 93, false, true},
    };
    for (const Case& c : cases) {
        const TBitmap source =
            noise(c.width, c.height, c.bottomUp, c.thirtyTwo ? pf32bit : pf24bit, c.thirtyTwo ? 32 : 24);
        TBitmap expected(source);
        StretchBitmap(&expected, c.targetWidth, c.targetHeight);
        for (const unsigned threads : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
            TBitmap split(source);
            stretchRows(split, {c.targetWidth, c.targetHeight}, threads);
            ASSERT_TRUE(samePixels(split, expected)) << c.width << " x " << c.height << " -> " << c.targetWidth
                                                     << " x " << c.targetHeight << " on " << threads << " threads";
        }
    }
}

std::vector<std::int32_t> percentsHeard;

void hearPercent(std::int32_t percent) { percentsHeard.push_back(percent); }

void stopAtPercent(std::int32_t percent)
{
    if (percent > 20)
        throw std::runtime_error("stop");
}

// The calling thread's rows report each pass from its start to its end; a stop thrown there leaves
// the bitmap as it was once the other threads are done.
TEST(StretchRows, ProgressOfTheCallingThreadAndAStop)
{
    const TBitmap source = noise(400, 300, false);
    for (const unsigned threads : {1u, 3u}) {
        percentsHeard.clear();
        TBitmap bitmap(source);
        stretchRows(bitmap, {150, 700}, threads, hearPercent);
        ASSERT_FALSE(percentsHeard.empty());
        EXPECT_EQ(percentsHeard.front(), 0) << threads;
        EXPECT_EQ(percentsHeard.back(), 100) << threads;
        EXPECT_TRUE(std::is_sorted(percentsHeard.begin(), percentsHeard.end())) << threads;
        EXPECT_NE(std::find(percentsHeard.begin(), percentsHeard.end(), 50), percentsHeard.end()) << threads;

        TBitmap stopped(source);
        EXPECT_THROW(stretchRows(stopped, {150, 700}, threads, stopAtPercent), std::runtime_error);
        EXPECT_TRUE(samePixels(stopped, source)) << threads;
    }
}

// The window's preview of a toned picture without its toned copy: preview(tone(copy)) byte for byte,
// banded over threads (the large pictures), narrower than the square (enlarged across), as wide as it
// (no width pass), one row, with a split at half strength, untoned, and a source that is not 24-bit.
TEST(TonedPreview, SameBytesAsThePreviewOfATonedCopy)
{
    struct Case {
        int width, height;
        bool bottomUp = false;
        bool thirtyTwo = false;
    };
    const Case cases[] = {{1501, 1201, true}, {1501, 1201}, {300, 200}, {100, 3000, true},
                          {256, 301},         {6000, 1},    {7, 5},     {61, 47, false, true}};
    workflow::Toning split{true, {90, 160}};
    split.split = workflow::Split{{100, 150}, {140, 120}, 90};
    split.strength = 50;
    workflow::Toning untoned;
    untoned.tone = false;
    const workflow::Toning tonings[] = {workflow::Toning{true, {117, 137}}, split, untoned};
    for (const Case& c : cases)
        for (const workflow::Toning& toning : tonings) {
            const TBitmap source =
                noise(c.width, c.height, c.bottomUp, c.thirtyTwo ? pf32bit : pf24bit, c.thirtyTwo ? 32 : 24);
            TBitmap toned(source);
            tone(toned, toning);
            const TBitmap expected = preview(toned);
            const TBitmap actual = tonedPreview(source, toning);
            ASSERT_TRUE(samePixels(actual, expected))
                << c.width << " x " << c.height << (toning.split ? ", split" : toning.tone ? ", tint" : ", untoned");
            EXPECT_EQ(actual.BottomUp(), expected.BottomUp());
        }
}

} // namespace
