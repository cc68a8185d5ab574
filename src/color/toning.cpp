/*
 * Turns toning settings into a plan once, then runs that plan over pixel rows in place. Bitmap
 * calls all end in applyToningRowsAt, which checks rows and format before any pixel changes; the
 * row-buffer calls go straight to a loop, unchecked. Unless the caller names a kernel level,
 * activeToneLevel() supplies it.
 */
#include "toning.h"

#include "tone_dispatch.h"

#include <stdexcept>
#include <string>

int strengthWeight(int strength)
{
    if (strength < 0 || strength > 100)
        throw std::invalid_argument("toning strength " + std::to_string(strength) + " is outside 0..100");
    // Adding 50 rounds to nearest: strength 1 gives 306 / 100 = 3, 50 gives 128, and 100 gives
    // exactly 256.
    return (256 * strength + 50) / 100;
}

ToneTable toneTable(const Toning& toning) { return toning.split ? toneTable(*toning.split) : toneTable(toning.tint); }

PreparedToning::PreparedToning(const Toning& toning)
    : m_plan(tonePlan(toneTable(toning), strengthWeight(toning.strength)))
{
}

void ApplyToning(TBitmap& bitmap, const Toning& toning)
{
    // Preparing comes first, so a bad strength throws even for an empty bitmap.
    applyToningRows(bitmap, PreparedToning(toning), 0, bitmap.Height());
}

void applyToningRows(TBitmap& bitmap, const PreparedToning& toning, int firstRow, int rowCount)
{
    applyToningRowsAt(activeToneLevel(), bitmap, toning, firstRow, rowCount);
}

void toneRow(std::uint8_t* bgr, int width, const PreparedToning& toning)
{
    toneLoopsAt(activeToneLevel()).bgr(bgr, width, toning.plan());
}

void toneRowBgra(std::uint8_t* bgra, int width, const PreparedToning& toning)
{
    toneLoopsAt(activeToneLevel()).bgra(bgra, width, toning.plan());
}

void applyToningRowsAt(KernelLevel level, TBitmap& bitmap, const PreparedToning& toning, int firstRow,
                       int rowCount)
{
    // Subtracting avoids the overflow firstRow + rowCount could have; a rowCount above the height
    // makes the right side negative, which refuses every firstRow.
    if (firstRow < 0 || rowCount < 0 || firstRow > bitmap.Height() - rowCount)
        throw std::out_of_range("toning rows " + std::to_string(firstRow) + " + " + std::to_string(rowCount) +
                                " outside a bitmap of " + std::to_string(bitmap.Height()));
    // A picture of zero columns has nothing to tone, however many (possibly millions of) rows it has.
    const int width = bitmap.Width();
    if (width == 0 || rowCount == 0)
        return;
    const TPixelFormat format = bitmap.PixelFormat();
    if (format != pf24bit && format != pf32bit)
        throw std::invalid_argument("toning needs a 24-bit or 32-bit bitmap");
    const ToneRowLoops& loops = toneLoopsAt(level);
    const auto tone = format == pf24bit ? loops.bgr : loops.bgra;
    for (int r = firstRow; r < firstRow + rowCount; ++r)
        tone(bitmap.ScanLine(r), width, toning.plan());
}
