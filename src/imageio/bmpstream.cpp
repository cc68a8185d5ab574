/*
 * Serves a BMP as bands of 24-bit rows, bottom row first: the constructor parses the headers once,
 * and readRows maps a row range to one stretch of the source, reads it, and converts it row by row
 * unless the stored form already fits.
 */
#include "bmpstream.h"

#include <algorithm>
#include <cstring>

// The converter is built from m_layout, so m_layout must stay declared before it.
BmpBandReader::BmpBandReader(ByteSource& source, std::vector<std::uint8_t>& scratch)
    : m_source(source),
      m_layout(readBmpLayout(source)),
      m_converter(m_layout.bitCount, m_layout.format, m_layout.masks, m_layout.palette),
      m_scratch(scratch),
      m_stride24(rowStride(static_cast<int>(m_layout.width), 24))
{
}

void BmpBandReader::readRows(int first, int count, std::uint8_t* out, std::vector<std::uint8_t>& scratch) const
{
    const std::size_t stride = m_layout.stride;
    const auto rows = static_cast<std::size_t>(count);
    const std::size_t bytes = stride * rows;
    // The rows of a band lie together in the file: from the band's lowest row up in a bottom-up
    // file, from its highest row down in a top-down one.
    const auto firstStored = static_cast<std::uint64_t>(m_layout.bottomUp ? first : m_layout.rows - first - count);
    const std::uint64_t offset = m_layout.dataOffset + firstStored * stride;
    const bool direct = this->direct();
    if (!direct && scratch.size() < bytes)
        scratch.resize(bytes);
    std::uint8_t* stored = direct ? out : scratch.data();
    const std::uint64_t size = m_source.size();
    std::size_t got = 0;
    // Beyond the end nothing is read, and the memset blackens the whole band.
    if (offset < size)
        got = m_source.readAt(offset, stored, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size - offset)));
    std::memset(stored + got, 0, bytes - got);

    const auto width = static_cast<std::size_t>(m_layout.width);
    const std::size_t used = 3 * width;
    for (std::size_t j = 0; j < rows; ++j) {
        std::uint8_t* row = out + j * m_stride24;
        if (!direct) {
            // In a top-down file the band's lowest row is stored last.
            const std::size_t from = m_layout.bottomUp ? j : rows - 1 - j;
            m_converter.convert(stored + from * stride, stride, row, m_stride24, static_cast<int>(width), 1);
        }
        std::memset(row + used, 0, m_stride24 - used);
    }
}
