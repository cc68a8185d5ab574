// The benchmarks' input: a picture of pseudo-random bytes, the same for every run.
#pragma once

#include "bitmap.h"

#include <cstdint>

inline TBitmap randomPicture(int width, int height)
{
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int n = 0; n < 3 * width; ++n) {
            state = state * 1664525u + 1013904223u;
            row[n] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return bitmap;
}
