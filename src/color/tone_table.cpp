/*
 * Builds 256-entry tables by converting each luma with a chroma pair that is either fixed or
 * interpolated along the luma.
 */
#include "tone_table.h"

#include <algorithm>

namespace {

std::uint8_t between(std::uint8_t shadow, std::uint8_t highlight, int t)
{
    // Adding 127 rounds to nearest, and t of 0 or 255 returns an end exactly; 100 and 200 at t =
    // 128 give 38427 / 255 = 150.
    return static_cast<std::uint8_t>((shadow * (255 - t) + highlight * t + 127) / 255);
}

} // namespace

ToneTable toneTable(Tint tint)
{
    ToneTable table;
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = YUVToRGB(TYUV{static_cast<std::uint8_t>(i), tint.U, tint.V});
    return table;
}

ToneTable toneTable(const SplitTone& split)
{
    ToneTable table;
    for (int i = 0; i < 256; ++i) {
        const int t = std::clamp(i - split.balance + 128, 0, 255);
        const TYUV yuv{static_cast<std::uint8_t>(i), between(split.shadows.U, split.highlights.U, t),
                       between(split.shadows.V, split.highlights.V, t)};
        table[static_cast<std::size_t>(i)] = YUVToRGB(yuv);
    }
    return table;
}
