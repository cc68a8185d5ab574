// Tone tables: the pixel each luma becomes, built from chroma pairs.
#pragma once

#include "yuv.h"

#include <array>
#include <cstdint>

// Entry i is the pixel a luma of i becomes.
using ToneTable = std::array<TBGR, 256>;

// One chroma pair.
struct Tint {
    std::uint8_t U = 0, V = 0;
    friend bool operator==(const Tint&, const Tint&) = default;
};

// The table of one pair: entry i is YUVToRGB of (i, U, V).
ToneTable toneTable(Tint tint);
