// Conversion of TBitmap rasters to blue, green, red bytes.
#include "bitmap.h"
#include "pixelrows.h"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// One masked colour field scaled to 0..255: 0 stays 0, a full field gives 255, rounding to nearest.
// Non-contiguous masks just give a field with holes, still monotonic; a zero mask gives 0.
class Channel {
public:
    explicit Channel(std::uint32_t mask) : m_mask(mask)
    {
        if (mask == 0)
            return;
        // A zero mask has returned already: its count would be 32, and shifting a 32-bit value
        // that far is undefined. For mask 0x07E0 the shift is 5 and the maximum 63.
        m_shift = static_cast<unsigned>(std::countr_zero(mask));
        m_max = mask >> m_shift;
        // Fields whose maximum fits 16 bits get a lookup table of at most 65536 entries; wider
        // ones leave it empty, which makes operator() compute each value.
        if (m_max <= 0xFFFF) {
            m_table.resize(m_max + 1);
            for (std::uint32_t v = 0; v <= m_max; ++v)
                m_table[v] = scale(v);
        }
    }
    std::uint8_t operator()(std::uint32_t pixel) const
    {
        if (m_mask == 0)
            return 0;
        const std::uint32_t v = (pixel & m_mask) >> m_shift;
        return m_table.empty() ? scale(v) : m_table[v];
    }

private:
    std::uint8_t scale(std::uint32_t v) const
    {
        // v <= m_max < 2^32, so v * 510 stays below 2^41.
        const std::uint64_t max = m_max;
        // Twice the value times 255, plus half the divisor, gives rounding in integers. For v = 16
        // and max = 31, (8160 + 31) / 62 is 132, the nearest to 131.6. max is not zero here,
        // because a zero mask never reaches this function.
        return static_cast<std::uint8_t>((std::uint64_t{v} * 510 + max) / (2 * max));
    }
    std::uint32_t m_mask;
    unsigned m_shift = 0;
    std::uint32_t m_max = 0;
    std::vector<std::uint8_t> m_table;
};

BitMasks effectiveMasks(TPixelFormat format, BitMasks masks)
{
    // One nonzero channel is enough for the given masks to be taken whole, so a channel left at
    // zero then reads as 0. The format's defaults apply only when all three are zero.
    if (masks != BitMasks{})
        return masks;
    switch (format) {
    case pf15bit: return {0x7C00, 0x03E0, 0x001F};
    case pf16bit: return {0xF800, 0x07E0, 0x001F};
    case pf32bit: return {0x00FF0000, 0x0000FF00, 0x000000FF};
    default: return masks;
    }
}

} // namespace

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    if (format == FPixelFormat)
        return;
    // With no pixels to convert, every format is accepted, not just pf24bit. Formats without a
    // depth of their own keep the current bit count.
    if (Empty()) {
        const int bits = bitsPerPixel(format);
        ResetRaster(FWidth, FHeight, format, bits != 0 ? bits : FBitCount, FBottomUp);
        return;
    }
    if (format != pf24bit)
        throw std::invalid_argument("only conversion to pf24bit is supported");

    // The result is built in a separate bitmap, so an exception leaves this one as it was, and
    // bitmaps sharing the old raster keep their pixels.
    TBitmap converted;
    std::uint8_t* out = converted.ResetRaster(FWidth, FHeight, pf24bit, 24, FBottomUp);
    // Both rasters have the same row order, so walking upwards in memory from the lowest row pairs
    // the right rows either way.
    const std::uint8_t* in = rowAddress(FBottomUp ? FHeight - 1 : 0); // lowest address of the raster
    RowConverter(FBitCount, FPixelFormat, FMasks, FPalette).convert(in, FStride, out, converted.FStride, FWidth, FHeight);
    // The palette stays until ReleasePalette: a saved file still carries it.
    FRaster = std::move(converted.FRaster);
    // The description changes only now, because the converter above had to read the old depth,
    // format and masks.
    FPixelFormat = pf24bit;
    FBitCount = 24;
    FStride = converted.FStride;
    FMasks = {};
}

struct RowConverter::Tables {
    int bitCount = 0;
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    std::vector<std::array<std::uint8_t, 3>> colours; // 16 bits: the colour of every pixel value
    // True when the pixel's bytes already lie in output order and can be copied without the
    // channels.
    bool plain32 = false;
    Channel red{0}, green{0}, blue{0};
};

RowConverter::RowConverter(int bitCount, TPixelFormat format, BitMasks masks, const std::vector<TRGBQuad>& palette)
{
    auto tables = std::make_shared<Tables>();
    tables->bitCount = bitCount;
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
        // Entries the palette lacks stay black and those past 256 are ignored, so any index a
        // pixel can hold is within the table.
        for (std::size_t i = 0; i < palette.size() && i < tables->palette.size(); ++i)
            tables->palette[i] = {palette[i].Blue, palette[i].Green, palette[i].Red};
        break;
    case 16:
    case 32: {
        masks = effectiveMasks(format, masks);
        tables->red = Channel(masks.red);
        tables->green = Channel(masks.green);
        tables->blue = Channel(masks.blue);
        if (bitCount == 16) {
            // Scaling all 65536 pixel values once leaves a single lookup per pixel in convert.
            tables->colours.resize(65536);
            for (std::uint32_t p = 0; p < tables->colours.size(); ++p)
                tables->colours[p] = {tables->blue(p), tables->green(p), tables->red(p)};
        }
        // Compared after the defaults are filled in, so a pf32bit raster with zero masks takes the
        // fast path too.
        tables->plain32 = masks == BitMasks{0x00FF0000, 0x0000FF00, 0x000000FF};
        break;
    }
    case 24: break;
    default: throw std::invalid_argument("raster of unknown depth");
    }
    m_tables = std::move(tables);
}

// Both pointers name the row lowest in memory, and rows follow at their strides. Only the three
// bytes of each pixel are written; row padding in the output keeps what it held.
void RowConverter::convert(const std::uint8_t* in, std::size_t inStride, std::uint8_t* out, std::size_t outStride,
                           int width, int rows) const
{
    const Tables& t = *m_tables;
    const auto w = static_cast<std::size_t>(width);
    const int bitCount = t.bitCount;
    const unsigned perByte = bitCount < 8 ? 8u / static_cast<unsigned>(bitCount) : 1;
    const unsigned indexMask = bitCount < 8 ? (1u << static_cast<unsigned>(bitCount)) - 1 : 0xFF;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* src = in + static_cast<std::size_t>(r) * inStride;
        std::uint8_t* dst = out + static_cast<std::size_t>(r) * outStride;
        switch (bitCount) {
        case 8:
            for (std::size_t x = 0; x < w; ++x)
                std::memcpy(dst + 3 * x, t.palette[src[x]].data(), 3);
            break;
        case 1:
        case 4:
            for (std::size_t x = 0; x < w; ++x) {
                const auto ux = static_cast<unsigned>(x);
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0; at 1 bit, x = 10 reads byte 1 shifted by 5.
                const unsigned shift = (perByte - 1 - ux % perByte) * static_cast<unsigned>(bitCount);
                const unsigned index = (static_cast<unsigned>(src[ux / perByte]) >> shift) & indexMask;
                std::memcpy(dst + 3 * x, t.palette[index].data(), 3);
            }
            break;
        case 16:
            for (std::size_t x = 0; x < w; ++x)
                std::memcpy(dst + 3 * x, t.colours[static_cast<std::size_t>(src[2 * x] | src[2 * x + 1] << 8)].data(), 3);
            break;
        case 24: std::memcpy(dst, src, 3 * w); break;
        default:
            // Stored little-endian, these masks put blue, green and red in the first three bytes,
            // so the fourth is simply dropped.
            if (t.plain32) {
                for (std::size_t x = 0; x < w; ++x)
                    std::memcpy(dst + 3 * x, src + 4 * x, 3);
                break;
            }
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = src + 4 * x;
                // Assembled byte by byte, the value does not depend on the host's byte order or on
                // alignment. Widening first keeps the shift by 24 out of a signed int's sign bit.
                const std::uint32_t pixel = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                            std::uint32_t{p[3]} << 24;
                dst[3 * x] = t.blue(pixel);
                dst[3 * x + 1] = t.green(pixel);
                dst[3 * x + 2] = t.red(pixel);
            }
            break;
        }
    }
}
