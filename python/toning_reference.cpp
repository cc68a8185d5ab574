/*
 * Tones 24-bit bitmaps in place, one row at a time. The split pass looks each pixel's colour up by
 * luma in a table of 256 entries. The blend pass mixes the untoned picture back in, so that has to
 * be a copy taken before toning.
 */
#include "toning_reference.h"

#include "color.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

std::uint8_t splitChroma(int shadows, int highlights, int t)
{
    // The weights add up to 255, and 127 rounds to nearest: tints 100 and 200 at t = 51 give 30727
    // / 255 = 120.
    return static_cast<std::uint8_t>((shadows * (255 - t) + highlights * t + 127) / 255);
}

} // namespace

void applySplitReference(TBitmap& bitmap, const SplitTint& split)
{
    std::array<TBGR, 256> table;
    for (int y = 0; y < 256; ++y) {
        // At balance 128 t equals the luma; at balance 0 a luma of 127 already gets the full
        // highlight tint.
        const int t = std::clamp(y - split.balance + 128, 0, 255);
        const TYUV yuv{static_cast<std::uint8_t>(y), splitChroma(split.shadows.u, split.highlights.u, t),
                       splitChroma(split.shadows.v, split.highlights.v, t)};
        table[static_cast<std::size_t>(y)] = YUVToRGB(yuv);
    }
    const int width = bitmap.Width();
    for (int row = 0; row < bitmap.Height(); ++row) {
        std::uint8_t* pixel = bitmap.ScanLine(row);
        for (int x = 0; x < width; ++x, pixel += 3) {
            const TBGR& tone = table[RGBToY(TBGR{pixel[0], pixel[1], pixel[2]})];
            std::memcpy(pixel, &tone, sizeof tone);
        }
    }
}

void blendStrengthReference(const TBitmap& original, TBitmap& toned, int strength)
{
    // Strength 50 gives a = 128, so bytes 10 and 20 blend to 3968 >> 8 = 15.
    const unsigned a = (256u * static_cast<unsigned>(strength) + 50u) / 100u;
    const std::size_t bytes = 3 * static_cast<std::size_t>(toned.Width());
    for (int row = 0; row < toned.Height(); ++row) {
        const std::uint8_t* from = original.ScanLine(row);
        std::uint8_t* to = toned.ScanLine(row);
        for (std::size_t i = 0; i < bytes; ++i)
            to[i] = static_cast<std::uint8_t>((from[i] * (256u - a) + to[i] * a + 128u) >> 8);
    }
}
