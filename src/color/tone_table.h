// Tone tables: the pixel each luma becomes, for one chroma pair or for a pair that moves from the
// shadows to the highlights.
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

// Split toning: the shadow pair at luma balance - 128 and below, the highlight pair at balance + 127
// and above, and a blend of the two in between (halfway at the balance).
struct SplitTone {
    Tint shadows, highlights;
    std::uint8_t balance = 128;
    friend bool operator==(const SplitTone&, const SplitTone&) = default;
};

// The table of one pair: entry i is YUVToRGB of (i, U, V).
ToneTable toneTable(Tint tint);

// Entry Y is YUVToRGB of (Y, U(Y), V(Y)), where t = clamp(Y - balance + 128, 0, 255) and
// U(Y) = (Us * (255 - t) + Uh * t + 127) div 255, V(Y) likewise. Equal pairs give the table of that pair.
ToneTable toneTable(const SplitTone& split);
