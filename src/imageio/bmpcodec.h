// The Windows BMP reader and writer.
#pragma once

#include "bitmap.h"
#include "bytesink.h"
#include "bytesource.h"

#include <cstdint>
#include <span>

// Reads a BMP; the pixel format afterwards is the file's. Zero bytes give an empty 24-bit bitmap.
// Throws InvalidBitmap (ImageTooLarge beyond the raster limit) for anything else it cannot read.
TBitmap decodeBmp(ByteSource& source);

// Uncompressed native form: 54 bytes of headers, the colour table while one is held (palette formats
// always), 16/32 bits with BI_BITFIELDS masks, rows bottom-up and padded to 4 bytes. An empty bitmap
// gives a valid file of its size with no pixel data. The resolution fields say 72 dpi unless given.
void encodeBmp(const TBitmap& bitmap, ByteSink& sink, std::uint32_t xPixelsPerMetre = 2835,
               std::uint32_t yPixelsPerMetre = 2835);

// An upper bound of the encoded size, for reserving memory.
std::uint64_t bmpEncodedSize(const TBitmap& bitmap);

// Whether bytes (the start of a file) carry the BMP signature.
bool looksLikeBmp(std::span<const std::uint8_t> head);
