// What the headers of a BMP file say, shared by the whole-picture codec and the band reader.
#pragma once

#include "bitmap.h"
#include "bytesource.h"

#include <cstdint>
#include <vector>

struct BmpLayout {
    std::int64_t width = 0;
    std::int64_t rows = 0;
    bool bottomUp = true;
    int bitCount = 24;
    bool rle = false;
    TPixelFormat format = pf24bit;
    BitMasks masks;                // 16 and 32 bits: the file's, or the defaults of its depth
    std::vector<TRGBQuad> palette; // the colour table as kept (at most the full table of the depth)
    std::uint64_t dataOffset = 0;  // where the pixels start
    std::uint64_t stride = 0;      // bytes of one stored row, uncompressed
};

// Reads and checks the headers of a non-empty source: InvalidBitmap for anything the reader does not
// take, ImageTooLarge when the 24-bit raster would pass the limit.
BmpLayout readBmpLayout(ByteSource& source);

// The file and information headers and the colour table of the uncompressed file the writer makes,
// 72 dpi unless a resolution is given; std::length_error when the file would pass 4 GiB.
std::vector<std::uint8_t> bmpHeaders(int width, int height, int bitCount, const std::vector<TRGBQuad>& table,
                                     BitMasks masks, std::uint32_t xPixelsPerMetre = 2835,
                                     std::uint32_t yPixelsPerMetre = 2835);
