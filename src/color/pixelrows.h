// Rows of a palette, 16-bit or 32-bit raster as blue, green, red bytes: the conversion of
// SetPixelFormat(pf24bit), for readers that convert a picture a band at a time.
#pragma once

#include "bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class RowConverter {
public:
    // bitCount 1, 4 or 8 with palette (indices past its end are black); 16 or 32 with masks (zero
    // masks: the format's defaults); 24 copies. The tables are built here once, not per call.
    RowConverter(int bitCount, TPixelFormat format, BitMasks masks, const std::vector<TRGBQuad>& palette);

    // Converts rows of width pixels from in (inStride bytes apart) to out (outStride apart). Only the
    // 3 * width pixel bytes of each output row are written.
    void convert(const std::uint8_t* in, std::size_t inStride, std::uint8_t* out, std::size_t outStride, int width,
                 int rows) const;

private:
    struct Tables;
    std::shared_ptr<const Tables> m_tables;
};
