// Fixed-point conversion between YUV and 24-bit pixels.
#pragma once

#include <cstdint>

// Y, U, V in that order; as a 32-bit word Y is bits 0-7, U bits 8-15, V bits 16-23.
struct TYUV {
    std::uint8_t Y = 0, U = 0, V = 0;
    friend bool operator==(const TYUV&, const TYUV&) = default;
};

// One pixel of the 24-bit raster, byte for byte: blue, green, red.
struct TBGR {
    std::uint8_t B = 0, G = 0, R = 0;
    friend bool operator==(const TBGR&, const TBGR&) = default;
};
static_assert(sizeof(TYUV) == 3 && sizeof(TBGR) == 3);

TBGR YUVToRGB(TYUV yuv);

// Luma of a pixel; the coefficients add up to exactly 2^21, so grey v gives v.
inline std::uint8_t RGBToY(TBGR bgr)
{
    return static_cast<std::uint8_t>((627049u * bgr.R + 1231028u * bgr.G + 239075u * bgr.B + 1048576u) >> 21);
}
