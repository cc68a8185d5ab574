/*
 * Sepia is toning with just the tint set, everything else at its default.
 */
#include "color.h"

#include "toning.h"

void ApplySepia(TBitmap& bitmap, std::uint8_t U, std::uint8_t V)
{
    Toning toning;
    toning.tint = Tint{U, V};
    ApplyToning(bitmap, toning);
}
