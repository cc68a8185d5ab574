// Decoding again into raster memory that a previous picture left must give the same picture: the
// memory is filled with 0xA5 and kept on this thread, and the raster compared byte for byte,
// padding included.
#pragma once

#include "bitmap.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstring>

// Rasters larger than this are not decoded twice: the fuzzer's time goes to new inputs.
inline constexpr std::size_t keptCheckBytes = std::size_t{8} << 20;

inline std::size_t rasterBytes(const TBitmap& bitmap)
{
    return bitmap.StrideBytes() * static_cast<std::size_t>(bitmap.Height());
}

// Lets go, on this thread inside `keep`, a raster of bytes filled with 0xA5.
inline void leaveKeptRaster(std::size_t bytes)
{
    TBitmap previous;
    std::uint8_t* raster = previous.ResetRasterForWriting(static_cast<int>(bytes), 1, pf8bit, 8, false);
    std::memset(raster, 0xA5, bytes);
}

inline void checkSameRaster(const TBitmap& fresh, const TBitmap& kept)
{
    check(fresh.Width() == kept.Width() && fresh.Height() == kept.Height() && fresh.BitCount() == kept.BitCount() &&
          fresh.BottomUp() == kept.BottomUp() && fresh.Palette() == kept.Palette());
    if (fresh.Empty())
        return;
    const int lowest = fresh.BottomUp() ? fresh.Height() - 1 : 0;
    check(std::memcmp(fresh.ScanLine(lowest), kept.ScanLine(lowest), rasterBytes(fresh)) == 0);
}
