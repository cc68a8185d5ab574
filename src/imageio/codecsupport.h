// Helpers the codecs share: the raster limit per decoded pixel, and row conversions.
#pragma once

#include "bitmap.h"
#include "bytesource.h"
#include "codec.h"

#include <cstdint>
#include <vector>

// Throws ImageTooLarge when width × height × bytesPerPixel exceeds the raster limit, or either side
// does not fit a TBitmap; otherwise returns nothing, before anything is allocated.
void checkRaster(std::uint64_t width, std::uint64_t height, unsigned bytesPerPixel);

// A 24-bit top-down raster of this size (checked against the limit first, with alpha when asked).
// Its padding is zero and its pixels are not (the memory may be a previous picture's): the reader
// writes every pixel of every row, or fails.
std::uint8_t* newRaster(Picture& picture, std::uint32_t width, std::uint32_t height, bool alpha);

// The whole source in memory, for libraries that want one buffer.
std::vector<std::uint8_t> readAll(ByteSource& source);

// Pixels of three bytes with the first and third swapped (RGB to BGR and back); in may be out.
void swapRedBlue(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels);
// Red, green, blue (and alpha) samples of one row into a 24-bit row and an alpha row.
void rgbToBgr(std::uint8_t* row, std::size_t width);
void rgbaToBgr(const std::uint8_t* rgba, std::uint8_t* bgr, std::uint8_t* alpha, std::size_t width);
// The plain CMYK formula: R = round((255 - C) · (255 - K) / 255), likewise G from M and B from Y.
void cmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, std::size_t width, bool inverted, std::size_t step = 4);
