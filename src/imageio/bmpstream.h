// A BMP picture read a band of rows at a time, as the 24-bit rows the writer stores, bottom row
// first: what a job needs that never holds the whole raster.
#pragma once

#include "bmplayout.h"
#include "bytesource.h"
#include "pixelrows.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class BmpBandReader {
public:
    // Reads the headers of a non-empty BMP source, with the whole-picture reader's errors. scratch
    // holds the stored rows of a band when they need converting; it is the caller's, so that one
    // buffer serves every picture of a worker.
    BmpBandReader(ByteSource& source, std::vector<std::uint8_t>& scratch);

    // Whether the rows can be read band by band: not for run-length data, which only decodes whole.
    bool banded() const { return !m_layout.rle; }
    bool empty() const { return m_layout.width == 0 || m_layout.rows == 0; }
    int width() const { return static_cast<int>(m_layout.width); }
    int height() const { return static_cast<int>(m_layout.rows); }
    // The file's own bit depth and colour table.
    int bitCount() const { return m_layout.bitCount; }
    const std::vector<TRGBQuad>& palette() const { return m_layout.palette; }
    // Bytes of one 24-bit row, padded to 4 bytes.
    std::size_t stride24() const { return m_stride24; }
    // The scratch that readRows needs for count rows: none when the stored rows are the band itself.
    std::size_t scratchBytes(int count) const
    {
        return direct() ? 0 : static_cast<std::size_t>(m_layout.stride) * static_cast<std::size_t>(count);
    }

    // Puts rows first .. first + count - 1, counted from the bottom row, into out as 24-bit rows
    // stride24() apart, the lowest row first, padding zero. What the file lacks is black, as the
    // whole-picture reader leaves it.
    void readRows(int first, int count, std::uint8_t* out) { readRows(first, count, out, m_scratch); }
    // The same with scratch of the caller's: threads that each have their own may read bands of one
    // reader at once.
    void readRows(int first, int count, std::uint8_t* out, std::vector<std::uint8_t>& scratch) const;
    // The scratch given at construction, for the thread that gave it.
    std::vector<std::uint8_t>& scratch() const { return m_scratch; }

private:
    // Stored rows of 24 bits in the writer's order are read straight into the band.
    bool direct() const { return m_layout.bitCount == 24 && m_layout.bottomUp; }

    ByteSource& m_source;
    BmpLayout m_layout;
    RowConverter m_converter;
    std::vector<std::uint8_t>& m_scratch;
    std::size_t m_stride24 = 0;
};
