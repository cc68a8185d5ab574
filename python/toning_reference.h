// Strength and split toning on 24-bit rows, by their exact formulas, until the colour core has them.
// FIXME: switch to the colour core's toning (a PreparedToning per call, toneRow per row of a band, or
// toneRowBgra to keep alpha in place) once it lands; the results must stay byte for byte the same.
#pragma once

#include "bitmap.h"
#include "job.h"

#include <cstdint>

struct SplitTint {
    workflow::Tint shadows;
    workflow::Tint highlights;
    std::uint8_t balance = 128;
};

// Tones every pixel by its luma with the split's table: YUVToRGB(Y, U(Y), V(Y)), where U and V go from
// the shadow tint to the highlight tint around the balance. Equal tints give ApplySepia's table.
void applySplitReference(TBitmap& bitmap, const SplitTint& split);

// toned = (original * (256 - a) + toned * a + 128) >> 8 per byte, a = (256 * strength + 50) / 100.
// Both bitmaps are 24-bit and of one size; strength is 0..100 (100 leaves toned as it is).
void blendStrengthReference(const TBitmap& original, TBitmap& toned, int strength);
