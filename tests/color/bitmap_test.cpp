// Raster memory kept on a thread from picture to picture, and the two ways of making a raster in it.
#include "bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

std::size_t rasterBytes(const TBitmap& bitmap)
{
    return bitmap.StrideBytes() * static_cast<std::size_t>(bitmap.Height());
}

// A raster of width x height at 24 bits filled with one byte, let go on this thread; its address.
const std::uint8_t* letGoFilled(int width, int height, std::uint8_t fill)
{
    TBitmap bitmap;
    std::uint8_t* bytes = bitmap.ResetRasterForWriting(width, height, pf24bit, 24, false);
    std::memset(bytes, fill, rasterBytes(bitmap));
    return bytes;
}

struct ServeCase {
    const char* what;
    int keptWidth, keptHeight; // the raster let go
    int width, height;         // the next one
    bool served;
    bool stillKept; // when not served: whether the kept memory stays for later
};

// 1000 x 750 at 24 bits is on the heap, 2000 x 1000 a mapping of its own.
constexpr ServeCase serveCases[] = {
    {"same size, heap", 1000, 750, 1000, 750, true, false},
    {"same size, mapped", 2000, 1000, 2000, 1000, true, false},
    {"a little smaller", 2000, 1000, 1900, 1000, true, false},
    {"three quarters", 2000, 1000, 1500, 1000, true, false},
    {"well under half: kept for later", 2000, 1000, 500, 500, false, true},
    {"larger than the mapping: given back", 2000, 1000, 2000, 1500, false, false},
    {"larger, heap: given back", 1000, 750, 1200, 750, false, false},
};

TEST(KeepRasters, ServesTheNextRasterOfAboutItsSize)
{
    for (const ServeCase& c : serveCases) {
        SCOPED_TRACE(c.what);
        const KeepRasters keep;
        const std::uint8_t* kept = letGoFilled(c.keptWidth, c.keptHeight, 0xA5);
        ASSERT_GE(KeepRasters::bytes(), rowStride(c.keptWidth, 24) * static_cast<std::size_t>(c.keptHeight));
        const std::uint64_t next = rowStride(c.width, 24) * static_cast<std::uint64_t>(c.height);
        EXPECT_EQ(KeepRasters::serves(next), c.served);
        TBitmap bitmap;
        const std::uint8_t* bytes = bitmap.ResetRasterForWriting(c.width, c.height, pf24bit, 24, true);
        EXPECT_EQ(bytes == kept, c.served);
        EXPECT_EQ(KeepRasters::bytes() != 0, !c.served && c.stillKept);
    }
}

TEST(KeepRasters, ResetRasterClearsKeptMemoryAndForWritingLeavesIt)
{
    for (const int width : {1000, 2000}) { // heap, mapped
        SCOPED_TRACE(width);
        const KeepRasters keep;
        letGoFilled(width, 1000, 0xA5);
        TBitmap zeroed;
        std::uint8_t* bytes = zeroed.ResetRaster(width, 999, pf24bit, 24, true);
        EXPECT_TRUE(std::all_of(bytes, bytes + rasterBytes(zeroed), [](std::uint8_t b) { return b == 0; }));
        std::memset(bytes, 0x5A, rasterBytes(zeroed));
        zeroed = TBitmap();
        TBitmap unzeroed;
        bytes = unzeroed.ResetRasterForWriting(width, 1000, pf24bit, 24, true);
        EXPECT_EQ(bytes[0], 0x5A); // what the promise of ResetRasterForWriting allows
    }
}

TEST(KeepRasters, KeepsOnlyInsideAScopeAndTheLargestRasterLetGo)
{
    letGoFilled(2000, 1000, 1);
    EXPECT_EQ(KeepRasters::bytes(), 0u);
    {
        const KeepRasters outer;
        {
            const KeepRasters inner;
            letGoFilled(1000, 750, 1);
            const std::uint64_t small = KeepRasters::bytes();
            letGoFilled(2000, 1000, 1);
            EXPECT_GT(KeepRasters::bytes(), small);
            letGoFilled(1000, 750, 1);
            EXPECT_GT(KeepRasters::bytes(), small);
        }
        EXPECT_NE(KeepRasters::bytes(), 0u);
        KeepRasters::release();
        EXPECT_EQ(KeepRasters::bytes(), 0u);
        letGoFilled(1000, 750, 1);
    }
    EXPECT_EQ(KeepRasters::bytes(), 0u);
}

TEST(KeepRasters, SharedRasterIsKeptWhenItsLastOwnerLetsGo)
{
    const KeepRasters keep;
    TBitmap first;
    std::uint8_t* bytes = first.ResetRasterForWriting(2000, 1000, pf24bit, 24, true);
    for (std::size_t i = 0; i < rasterBytes(first); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    TBitmap copy(first);
    first = TBitmap();
    EXPECT_EQ(KeepRasters::bytes(), 0u);
    // Separating a copy takes kept memory and copies every byte over it.
    letGoFilled(2000, 1000, 0xA5);
    TBitmap second(copy);
    second.ScanLine(999)[0] = 1; // the bottom row: the first in memory
    EXPECT_EQ(KeepRasters::bytes(), 0u);
    EXPECT_EQ(std::memcmp(std::as_const(second).ScanLine(999) + 1, std::as_const(copy).ScanLine(999) + 1,
                          rasterBytes(copy) - 1),
              0);
    copy = TBitmap();
    EXPECT_NE(KeepRasters::bytes(), 0u);
}

} // namespace
