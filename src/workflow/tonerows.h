// Toning rows of 24-bit pixels in place, byte for byte as ApplySepia, for the bands of a streamed
// file and for the row ranges of a raster split over threads.
#pragma once

#include "job.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "color.h"
#include "sepia_fast.h"

namespace workflow {

class RowToner {
public:
    explicit RowToner(Tint tint);
    // Tones rows of width pixels; the first starts at first, each next one step bytes further on
    // (negative to walk a bottom-up raster from the top). Bytes after each row's pixels stay.
    void tone(std::uint8_t* first, std::ptrdiff_t step, int rows, int width) const;

private:
    using RowKernel = void (*)(std::uint8_t* row, int width, const SepiaPattern& pattern);
    RowKernel m_kernel = nullptr; // nullptr: the plain loop through m_table
    SepiaPattern m_pattern{};
    std::array<TBGR, 256> m_table{};
};

} // namespace workflow
