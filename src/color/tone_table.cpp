#include "tone_table.h"

ToneTable toneTable(Tint tint)
{
    ToneTable table;
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = YUVToRGB(TYUV{static_cast<std::uint8_t>(i), tint.U, tint.V});
    return table;
}
