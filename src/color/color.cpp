#include "color.h"

#include "tone_dispatch.h"

void ApplySepia(TBitmap& bitmap, std::uint8_t U, std::uint8_t V)
{
    // A picture of zero columns has nothing to tone, however many (possibly millions of) rows it has.
    if (bitmap.Width() == 0)
        return;
    toneRowsAt(activeToneLevel(), bitmap, tonePlan(toneTable(Tint{U, V})), 0, bitmap.Height());
}
