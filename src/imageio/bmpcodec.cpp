/*
 * Turns BMP bytes into a TBitmap and back. Decoding runs in two steps: readBmpLayout checks the
 * headers through Cursor and fills a BmpLayout, then decodeBmp allocates the raster from it and
 * either runs the RLE commands through StreamReader and RleTarget or reads the plain rows in one
 * call. Encoding builds the headers with bmpHeaders, which may throw, before the sink receives a
 * byte, then sends the rows bottom first. The image size limits are tested before the raster is
 * allocated, and no state outlives a call.
 */
#include "bmpcodec.h"
#include "bmplayout.h"

#include "errors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::uint32_t biRgb = 0;
constexpr std::uint32_t biRle8 = 1;
constexpr std::uint32_t biRle4 = 2;
constexpr std::uint32_t biBitfields = 3;

constexpr std::uint64_t fileHeaderSize = 14;
constexpr std::uint32_t os2HeaderSize = 12;
constexpr std::uint32_t infoHeaderSize = 40;
constexpr std::uint32_t headerWithMasks = 52; // V2 and later carry the masks inside the header

// Red, green, blue. They serve as defaults when a 16- or 32-bit file or bitmap carries no masks,
// and formatOf compares a file's masks with them to find a named format.
constexpr BitMasks masks555{0x7C00, 0x03E0, 0x001F};
constexpr BitMasks masks565{0xF800, 0x07E0, 0x001F};
constexpr BitMasks masks888{0x00FF0000, 0x0000FF00, 0x000000FF};

// Little-endian fields of a header already in memory; running out of bytes is a malformed file.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint8_t u8()
    {
        need(1);
        return m_bytes[m_pos++];
    }
    std::uint16_t u16()
    {
        need(2);
        // The shift binds tighter than the or, so bytes 34 12 (hex) give 0x1234.
        const auto value = static_cast<std::uint16_t>(m_bytes[m_pos] | m_bytes[m_pos + 1] << 8);
        m_pos += 2;
        return value;
    }
    std::uint32_t u32()
    {
        need(4);
        std::uint32_t value = 0;
        // Starting at the last byte puts the first one lowest: 28 00 00 00 (hex) gives 40.
        for (int i = 3; i >= 0; --i)
            value = value << 8 | m_bytes[m_pos + static_cast<std::size_t>(i)];
        m_pos += 4;
        return value;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    void skip(std::size_t count)
    {
        need(count);
        m_pos += count;
    }
    void seek(std::size_t pos)
    {
        // A position equal to the size is accepted; the next read then fails in need.
        if (pos > m_bytes.size())
            throw InvalidBitmap();
        m_pos = pos;
    }

private:
    void need(std::size_t count) const
    {
        // m_pos stays at or below the size, so this subtraction cannot wrap, whereas m_pos + count
        // could for a huge count.
        if (count > m_bytes.size() - m_pos)
            throw InvalidBitmap();
    }
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

std::vector<std::uint8_t> readExact(ByteSource& source, std::uint64_t offset, std::uint64_t count)
{
    // The offset is tested first so that the subtraction cannot wrap. Both tests come before the
    // allocation, so a count taken from a header cannot claim more memory than the source has
    // bytes.
    if (offset > source.size() || count > source.size() - offset)
        throw InvalidBitmap();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    if (source.readAt(offset, bytes.data(), bytes.size()) != bytes.size())
        throw InvalidBitmap();
    return bytes;
}

// Byte-at-a-time access to a compressed pixel stream, through a small window of the source.
class StreamReader {
public:
    StreamReader(ByteSource& source, std::uint64_t offset) : m_source(source), m_next(offset) {}
    bool next(std::uint8_t& value)
    {
        // Both start at 0, so the first call fills the window. At the end of the data they are 0
        // again, and a further call tries the source once more and returns false.
        if (m_pos == m_length) {
            m_length = m_source.readAt(m_next, m_window.data(), m_window.size());
            m_next += m_length;
            m_pos = 0;
            if (m_length == 0)
                return false;
        }
        value = m_window[m_pos++];
        return true;
    }

private:
    ByteSource& m_source;
    std::uint64_t m_next;
    std::array<std::uint8_t, 65536> m_window{};
    std::size_t m_pos = 0;
    std::size_t m_length = 0;
};

// Rows of an RLE picture in stream order; pixels outside the picture are dropped.
class RleTarget {
public:
    RleTarget(std::uint8_t* raster, std::size_t stride, std::int64_t width, std::int64_t rows, bool fourBit)
        : m_raster(raster), m_stride(stride), m_width(width), m_rows(rows), m_fourBit(fourBit)
    {
    }
    bool done() const { return y >= m_rows; }
    void put(std::uint8_t index)
    {
        // A dropped pixel still advances x, so the pixels after it keep their places.
        if (x < m_width && y < m_rows) {
            std::uint8_t* row = m_raster + static_cast<std::size_t>(y) * m_stride;
            if (m_fourBit) {
                std::uint8_t& byte = row[static_cast<std::size_t>(x / 2)];
                // The even pixel of a pair is the high half of the byte, and the other half is
                // preserved: index 10 at x = 0 makes 0xA0, then 5 at x = 1 makes 0xA5.
                byte = (x % 2 == 0) ? static_cast<std::uint8_t>((byte & 0x0F) | index << 4)
                                    : static_cast<std::uint8_t>((byte & 0xF0) | (index & 0x0F));
            } else {
                row[static_cast<std::size_t>(x)] = index;
            }
        }
        // x never runs away: each command moves it by at most 255 and the stream is finite.
        ++x;
    }
    // decodeRle moves the position directly for line ends and deltas. y counts rows as stored,
    // from the start of the raster, so the row order needs no flipping here.
    std::int64_t x = 0;
    std::int64_t y = 0;

private:
    std::uint8_t* m_raster;
    std::size_t m_stride;
    std::int64_t m_width;
    std::int64_t m_rows;
    bool m_fourBit;
};

// The stream ending early, an end-of-bitmap or a jump below the picture all just stop decoding:
// what was not reached keeps index 0.
void decodeRle(StreamReader& in, RleTarget& out, bool fourBit)
{
    std::uint8_t count = 0;
    std::uint8_t value = 0;
    while (!out.done()) {
        if (!in.next(count) || !in.next(value))
            return;
        // A non-zero count is a run of one value; a zero count makes the second byte a command or
        // the length of an absolute run.
        if (count > 0) {
            if (fourBit) {
                // The two halves of the byte alternate, high one first: count 3 with value 0x5A
                // puts 5, 10, 5.
                for (int i = 0; i < count; ++i)
                    out.put(static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F));
            } else {
                for (int i = 0; i < count; ++i)
                    out.put(value);
            }
            continue;
        }
        switch (value) {
        case 0: // end of line
            out.x = 0;
            ++out.y;
            break;
        case 1: // end of bitmap
            return;
        case 2: { // delta
            std::uint8_t dx = 0;
            std::uint8_t dy = 0;
            if (!in.next(dx) || !in.next(dy))
                return;
            // Both steps are unsigned, so a delta cannot go back to an earlier row or column. The
            // pixels it passes keep the zero that the raster was cleared to.
            out.x += dx;
            out.y += dy;
            break;
        }
        default: { // absolute run, padded to a 16-bit boundary
            const int pixels = value;
            // Five 4-bit pixels take (5 + 1) / 2 = 3 bytes. In the last one, i = 2, the test 2 * 2
            // + 1 < 5 fails and the low half is ignored; 3 is odd, so a padding byte is consumed
            // as well.
            const int bytes = fourBit ? (pixels + 1) / 2 : pixels;
            std::uint8_t data = 0;
            for (int i = 0; i < bytes; ++i) {
                if (!in.next(data))
                    return;
                if (fourBit) {
                    out.put(static_cast<std::uint8_t>(data >> 4));
                    if (2 * i + 1 < pixels)
                        out.put(static_cast<std::uint8_t>(data & 0x0F));
                } else {
                    out.put(data);
                }
            }
            if (bytes % 2 != 0 && !in.next(data))
                return;
            break;
        }
        }
    }
}

// Only 16 and 32 bits depend on the masks; a set that matches no default becomes pfCustom, and the
// masks must then travel with the bitmap.
TPixelFormat formatOf(int bitCount, const BitMasks& masks)
{
    switch (bitCount) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 24: return pf24bit;
    case 16: return masks == masks555 ? pf15bit : masks == masks565 ? pf16bit : pfCustom;
    case 32: return masks == masks888 ? pf32bit : pfCustom;
    default: throw InvalidBitmap();
    }
}

} // namespace

BmpLayout readBmpLayout(ByteSource& source)
{
    const std::uint64_t fileSize = source.size();

    // The four extra bytes are the size field of the next header, which decides how much of that
    // header to read. A file under 18 bytes fails here.
    const auto head = readExact(source, 0, fileHeaderSize + 4);
    Cursor fileHeader(head);
    if (fileHeader.u8() != 'B' || fileHeader.u8() != 'M')
        throw InvalidBitmap();
    fileHeader.skip(8); // file size and reserved words: not trusted, not needed
    const std::uint32_t dataOffsetField = fileHeader.u32();
    const std::uint32_t headerSize = fileHeader.u32();
    const bool os2 = headerSize == os2HeaderSize;
    if (!os2 && headerSize < infoHeaderSize)
        throw InvalidBitmap();

    // The fields used below end at byte 52 at the latest, so a longer header is not loaded in
    // full; its declared size still counts when pos is computed.
    const auto info = readExact(source, fileHeaderSize, std::min<std::uint32_t>(headerSize, 56));
    Cursor header(info);
    header.skip(4);
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = biRgb;
    std::uint32_t colorsUsed = 0;
    if (os2) {
        // These fields are unsigned 16-bit numbers, so an OS/2 picture cannot be marked top-down
        // by a negative height.
        width = header.u16();
        height = header.u16();
        planes = header.u16();
        bitCount = header.u16();
    } else {
        width = header.i32();
        height = header.i32();
        planes = header.u16();
        bitCount = header.u16();
        compression = header.u32();
        header.skip(12); // image size (not trusted) and resolution
        colorsUsed = header.u32();
    }

    if (planes != 1)
        throw InvalidBitmap();
    const bool paletted = bitCount == 1 || bitCount == 4 || bitCount == 8;
    if (!paletted && bitCount != 16 && bitCount != 24 && bitCount != 32)
        throw InvalidBitmap();
    const bool rle = compression == biRle8 || compression == biRle4;
    if (compression == biRle8 && bitCount != 8)
        throw InvalidBitmap();
    if (compression == biRle4 && bitCount != 4)
        throw InvalidBitmap();
    if (compression == biBitfields && bitCount != 16 && bitCount != 32)
        throw InvalidBitmap();
    if (compression != biRgb && !rle && compression != biBitfields)
        throw InvalidBitmap();
    // The row count is later passed on as an int, and the negated minimum, 2^31, would not fit in
    // one.
    if (width < 0 || height == std::numeric_limits<std::int32_t>::min())
        throw InvalidBitmap();
    // A height of -3 means three rows stored top row first; 0 counts as bottom-up.
    const bool bottomUp = height >= 0;
    const std::int64_t rows = bottomUp ? height : -height;

    // pos moves past the header, any masks behind it and the colour table in turn, and must end
    // where the pixels may start at the earliest. The sum is 64-bit, so a huge header size cannot
    // wrap it.
    std::uint64_t pos = fileHeaderSize + headerSize;
    BitMasks masks;
    if (compression == biBitfields) {
        if (headerSize >= headerWithMasks) {
            // The cursor stands at byte 36 after the colour count; the masks start at 40. They are
            // part of the header, so pos stays as it is.
            header.seek(infoHeaderSize);
            masks.red = header.u32();
            masks.green = header.u32();
            masks.blue = header.u32();
        } else {
            // After a 40-byte header the masks follow it as three more fields.
            const auto extra = readExact(source, pos, 12);
            pos += 12;
            Cursor fields(extra);
            masks.red = fields.u32();
            masks.green = fields.u32();
            masks.blue = fields.u32();
        }
    } else if (bitCount == 16) {
        masks = masks555;
    } else if (bitCount == 32) {
        masks = masks888;
    }

    const std::uint64_t entrySize = os2 ? 3 : 4;
    const std::uint64_t fullTable = paletted ? std::uint64_t{1} << bitCount : 0;
    std::uint64_t entries = 0;
    // A colour count of 0 stands for the full table, 256 entries at 8 bits. Deeper files may carry
    // a table too, and there 0 means none.
    if (paletted)
        entries = (os2 || colorsUsed == 0) ? fullTable : colorsUsed;
    else if (!os2)
        entries = colorsUsed;
    // An OS/2 header has no colour count; a data offset inside the full table says how much of it is there.
    if (os2 && dataOffsetField >= pos && dataOffsetField < pos + entries * entrySize)
        entries = (dataOffsetField - pos) / entrySize;
    // Testing pos first keeps the subtraction from wrapping. The bound on entries has to hold
    // before the palette is allocated.
    if (pos > fileSize || entries > (fileSize - pos) / entrySize)
        throw InvalidBitmap();
    // A 4-bit file that declares 300 colours keeps 16, since no pixel can index the rest, but pos
    // below still moves past all 300.
    const std::uint64_t kept = paletted ? std::min(entries, fullTable) : entries;
    std::vector<TRGBQuad> palette(static_cast<std::size_t>(kept));
    if (kept != 0) {
        const auto table = readExact(source, pos, kept * entrySize);
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const std::uint8_t* entry = table.data() + i * entrySize;
            // A three-byte entry has no fourth byte: reading entry[3] would hit the next entry, or
            // run past the table at the last one.
            palette[i] = {entry[0], entry[1], entry[2], os2 ? std::uint8_t{0} : entry[3]};
        }
    }
    pos += entries * entrySize;
    // Files with gaps before the pixels say so in the data offset; one that points back into the
    // headers or past the end is wrong, and the pixels follow the colour table.
    const std::uint64_t dataOffset = (dataOffsetField >= pos && dataOffsetField < fileSize) ? dataOffsetField : pos;

    // width and rows are below 2^31, so neither product can wrap.
    const std::uint64_t stride24 = (static_cast<std::uint64_t>(width) * 24 + 31) / 32 * 4;
    const std::uint64_t need24 = stride24 * static_cast<std::uint64_t>(rows);
    const std::uint64_t nativeBytes = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4 * static_cast<std::uint64_t>(rows);
    const std::uint64_t limit = maxImageBytes();
    // The limit applies to the picture at 24 bits whatever its own depth, so a small 1-bit file
    // can be refused. Rows of 32 bits are larger than that, hence the separate native check.
    if (need24 > limit)
        throw ImageTooLarge(need24, limit);
    if (nativeBytes > std::numeric_limits<std::size_t>::max() / 2)
        throw ImageTooLarge(nativeBytes, limit);

    BmpLayout layout;
    layout.width = width;
    layout.rows = rows;
    layout.bottomUp = bottomUp;
    layout.bitCount = bitCount;
    layout.rle = rle;
    layout.format = formatOf(bitCount, masks);
    layout.masks = masks;
    layout.palette = std::move(palette);
    layout.dataOffset = dataOffset;
    layout.stride = rowStride(static_cast<int>(width), bitCount);
    return layout;
}

TBitmap decodeBmp(ByteSource& source)
{
    TBitmap result;
    const std::uint64_t fileSize = source.size();
    // Must come before readBmpLayout, which rejects a source without headers.
    if (fileSize == 0) {
        result.ResetRaster(0, 0, pf24bit, 24, true);
        return result;
    }
    BmpLayout layout = readBmpLayout(source);
    const std::int64_t width = layout.width;
    const std::int64_t rows = layout.rows;
    const int bitCount = layout.bitCount;
    const std::uint64_t dataOffset = layout.dataOffset;
    // Run-length data may skip pixels, which stay zero; the plain rows are written over in full.
    const auto makeRaster = layout.rle ? &TBitmap::ResetRaster : &TBitmap::ResetRasterForWriting;
    std::uint8_t* raster =
        (result.*makeRaster)(static_cast<int>(width), static_cast<int>(rows), layout.format, bitCount, layout.bottomUp);
    const std::size_t stride = result.StrideBytes();
    // The table is moved out, so layout.palette must not be used after this.
    result.SetPalette(std::move(layout.palette));
    if (bitCount == 16 || bitCount == 32)
        result.SetMasks(layout.masks);
    // Comes after the palette and masks are set, so a picture without pixels still carries them.
    if (result.Empty())
        return result;

    if (layout.rle) {
        StreamReader in(source, dataOffset);
        RleTarget out(raster, stride, width, rows, bitCount == 4);
        decodeRle(in, out, bitCount == 4);
        return result;
    }

    // Rows in the file and in the raster are laid out alike, so the pixels arrive in one read.
    const std::uint64_t total = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(rows);
    const std::uint64_t present = std::min(total, fileSize - dataOffset);
    const std::size_t got = source.readAt(dataOffset, raster, static_cast<std::size_t>(present));
    // What a short file leaves out is black (palette index 0).
    std::memset(raster + got, 0, static_cast<std::size_t>(total) - got);
    const std::uint64_t rowBits = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount);
    const auto used = static_cast<std::size_t>((rowBits + 7) / 8);
    const auto tailBits = static_cast<unsigned>(rowBits % 8);
    // Clears what the file left in the padding bytes and in the unused bits of the last byte.
    // Width 10 at 1 bit has used = 2 and tailBits = 2; 0xFF00 >> 2 ends in 0xC0, which keeps the
    // two top bits.
    if (used != stride || tailBits != 0) {
        // Rows beyond the data read are zero already; the extra one covers a row read in part.
        // With stride 16 and got 40, rows 0 to 2 are visited.
        const std::size_t touchedRows = std::min<std::size_t>(static_cast<std::size_t>(rows), got / stride + 1);
        for (std::size_t r = 0; r < touchedRows; ++r) {
            std::uint8_t* row = raster + r * stride;
            std::memset(row + used, 0, stride - used);
            if (tailBits != 0)
                row[used - 1] = static_cast<std::uint8_t>(row[used - 1] & (0xFF00u >> tailBits));
        }
    }
    return result;
}

namespace {

// Low byte first, and bits above the 16th are dropped; put32 relies on that order by sending its
// low half first.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Masks held by the bitmap win over the defaults of its format. Other formats return zero masks,
// which bmpHeaders ignores unless the depth is 16 or 32.
BitMasks writtenMasks(const TBitmap& bitmap)
{
    const BitMasks masks = bitmap.Masks();
    if (masks != BitMasks{})
        return masks;
    switch (bitmap.PixelFormat()) {
    case pf15bit: return masks555;
    case pf16bit: return masks565;
    case pf32bit: return masks888;
    default: return masks;
    }
}

} // namespace

std::vector<std::uint8_t> bmpHeaders(int width, int height, int bitCount, const std::vector<TRGBQuad>& palette,
                                     BitMasks masks, std::uint32_t xPixelsPerMetre, std::uint32_t yPixelsPerMetre)
{
    const bool paletted = bitCount == 1 || bitCount == 4 || bitCount == 8;
    const bool masked = bitCount == 16 || bitCount == 32;
    if (!paletted && !masked && bitCount != 24)
        throw std::invalid_argument("bitmap without a BMP bit depth");
    const std::uint64_t imageSize = rowStride(width, bitCount) * static_cast<std::uint64_t>(height);

    std::vector<TRGBQuad> table = palette;
    if (paletted) {
        const std::size_t full = std::size_t{1} << bitCount;
        // No table at all would make a reader take the pixels for one: write black entries instead.
        table.resize(table.empty() ? full : std::min(table.size(), full));
    }
    // An 8-bit picture with 256 colours gets 54 + 1024 = 1078 bytes, a 16-bit one without a table
    // 54 + 12 = 66. The same figure is written as the data offset, so the fields pushed below must
    // add up to it exactly.
    const std::uint64_t headersSize = fileHeaderSize + infoHeaderSize + (masked ? 12 : 0) + 4 * std::uint64_t{table.size()};
    const std::uint64_t fileSize = headersSize + imageSize;
    // The size fields of the format have 32 bits, and the casts below depend on this check.
    if (fileSize > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("bitmap too large for a BMP file");

    std::vector<std::uint8_t> headers;
    headers.reserve(static_cast<std::size_t>(headersSize));
    headers.push_back('B');
    headers.push_back('M');
    put32(headers, static_cast<std::uint32_t>(fileSize));
    put32(headers, 0);
    put32(headers, static_cast<std::uint32_t>(headersSize));
    put32(headers, infoHeaderSize);
    put32(headers, static_cast<std::uint32_t>(width));
    // A positive height declares the rows bottom-up, the order in which encodeBmp sends them.
    put32(headers, static_cast<std::uint32_t>(height));
    put16(headers, 1);
    put16(headers, static_cast<std::uint32_t>(bitCount));
    put32(headers, masked ? biBitfields : biRgb);
    put32(headers, static_cast<std::uint32_t>(imageSize));
    put32(headers, xPixelsPerMetre);
    put32(headers, yPixelsPerMetre);
    put32(headers, static_cast<std::uint32_t>(table.size()));
    put32(headers, 0);
    if (masked) {
        put32(headers, masks.red);
        put32(headers, masks.green);
        put32(headers, masks.blue);
    }
    // Blue comes first, the order in which readBmpLayout takes the entries back.
    for (const TRGBQuad& entry : table) {
        headers.push_back(entry.Blue);
        headers.push_back(entry.Green);
        headers.push_back(entry.Red);
        headers.push_back(entry.Reserved);
    }
    return headers;
}

void encodeBmp(const TBitmap& bitmap, ByteSink& sink, std::uint32_t xPixelsPerMetre, std::uint32_t yPixelsPerMetre)
{
    const int bitCount = bitmap.BitCount();
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    const std::vector<std::uint8_t> headers = bmpHeaders(width, height, bitCount, bitmap.Palette(), writtenMasks(bitmap),
                                                         xPixelsPerMetre, yPixelsPerMetre);
    const std::uint64_t stride = rowStride(width, bitCount);
    const std::uint64_t imageSize = stride * static_cast<std::uint64_t>(height);
    sink.write(headers.data(), headers.size());
    if (imageSize == 0)
        return;

    const auto rowBytes = static_cast<std::size_t>(stride);
    const auto used = static_cast<std::size_t>((static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount) + 7) / 8);
    bool cleanPadding = true;
    // Looks for a non-zero padding byte and stops at the first row that has one. Rows without
    // padding skip the scan.
    for (int row = 0; row < height && cleanPadding && used != rowBytes; ++row) {
        const std::uint8_t* line = bitmap.ScanLine(row);
        cleanPadding = std::all_of(line + used, line + rowBytes, [](std::uint8_t b) { return b == 0; });
    }
    // In a bottom-up raster the last scan line starts the memory block and the rows follow in file
    // order, so one write covers the picture.
    if (bitmap.BottomUp() && cleanPadding) {
        sink.write(bitmap.ScanLine(height - 1), static_cast<std::size_t>(imageSize));
        return;
    }
    // Top-down rasters, or padding someone wrote into: rows go out through a buffer of whole rows.
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, (std::size_t{4} << 20) / rowBytes);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(rowsPerChunk * rowBytes);
    for (int row = height - 1; row >= 0; --row) {
        const std::uint8_t* line = bitmap.ScanLine(row);
        chunk.insert(chunk.end(), line, line + used);
        // Appends zeros in place of the raster's own padding bytes.
        chunk.resize(chunk.size() + (rowBytes - used), 0);
        // Row 0 is the last one sent, so it flushes a chunk that is not full. Clearing keeps the
        // capacity for the next chunk.
        if (chunk.size() >= rowsPerChunk * rowBytes || row == 0) {
            sink.write(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
}

std::uint64_t bmpEncodedSize(const TBitmap& bitmap)
{
    const int bitCount = bitmap.BitCount();
    const std::uint64_t stride = rowStride(bitmap.Width(), bitCount);
    // Counts 12 bytes of masks at every depth, and 1024 bytes for the black table of up to 256
    // entries that bmpHeaders adds when a palette format holds none.
    return fileHeaderSize + infoHeaderSize + 12 + 4 * std::uint64_t{bitmap.Palette().size()} + (std::uint64_t{1} << 10) +
           stride * static_cast<std::uint64_t>(bitmap.Height());
}


// The length is tested first, so a shorter or empty span gives false without being indexed.
bool looksLikeBmp(std::span<const std::uint8_t> head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }
