// Color: fixed-point conversion between YUV and 24-bit pixels, and the toning filter.
#pragma once

#include "bitmap.h"
#include "yuv.h"

#include <cstdint>

// Keeps every pixel's luma and gives it the chroma (U, V). The bitmap must be 24-bit.
void ApplySepia(TBitmap& bitmap, std::uint8_t U, std::uint8_t V);
