/*
 * Checks the reading, converting and writing of BMP pictures, mostly with files put together byte
 * by byte in memory. A builder struct lays out headers, table, masks and pixels, and load() turns
 * the result into a bitmap. Two tables drive the reader tests: one gives the expected format and
 * pixels, the other the headers that must be refused or may be loaded. Pictures are compared after
 * conversion to pf24bit, because the comparing helper takes three bytes per pixel. The writer is
 * checked byte for byte and by reading its output back, and the saving tests also list the folder
 * to see what a success or a failure leaves behind.
 */
#include "bitmap.h"
#include "imageio.h"
#include "errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "scratch_mount.h"

// The builder is meant to be filled with designated initializers that leave most fields at their
// defaults; GCC 12 warns about every omitted one.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Low byte first, as BMP stores its numbers; bits above the lowest 16 are dropped.
void put16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low half first, then the high half: 2835, which is 0x0B13, becomes 13 0B 00 00.
void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// at() throws when the file is too short, so a wrong size fails the test instead of reading past
// the end. Each byte is widened before its shift, since a byte from 0x80 up shifted by 24 would
// not fit a signed int.
std::uint32_t get32(const Bytes& in, std::size_t at)
{
    return std::uint32_t{in.at(at)} | std::uint32_t{in.at(at + 1)} << 8 | std::uint32_t{in.at(at + 2)} << 16 |
           std::uint32_t{in.at(at + 3)} << 24;
}

std::uint16_t get16(const Bytes& in, std::size_t at)
{
    return static_cast<std::uint16_t>(in.at(at) | in.at(at + 1) << 8);
}

// BMP bytes made in code; each field can be set to a lie.
struct Bmp {
    // Decides the layout: 12 gives the short header with 16-bit sizes, any other value the 40-byte
    // fields, and from 52 on the masks lie inside the header.
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    // Positive: the bottom row is stored first. Negative: the top row is stored first, and the
    // height is the value without its sign.
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    // 0 is uncompressed, 1 RLE8, 2 RLE4 and 3 means that masks describe the pixels.
    std::uint32_t compression = 0;
    std::optional<std::uint32_t> colorsUsed; // default: the number of table entries
    std::vector<TRGBQuad> table;             // 3 bytes per entry after a 12-byte header
    std::vector<std::uint32_t> masks;        // after a 40-byte header, inside a longer one
    Bytes gap;                               // bytes between the table and the pixels
    Bytes pixels;
    std::optional<std::uint32_t> dataOffset; // default: where the pixels are

    // Lays out everything between the 14-byte file header and the pixels first, since its length
    // gives the pixel offset: 14 + 40 = 54 for plain 24-bit, 14 + 40 + 16 = 70 with four table
    // entries. No field is checked against another.
    Bytes bytes() const
    {
        Bytes info;
        put32(info, headerSize);
        // The short header has no compression, size, resolution or colour count, so those members
        // have no effect here.
        if (headerSize == 12) {
            put16(info, static_cast<std::uint32_t>(width));
            put16(info, static_cast<std::uint32_t>(height));
            put16(info, planes);
            put16(info, bitCount);
        } else {
            put32(info, static_cast<std::uint32_t>(width));
            put32(info, static_cast<std::uint32_t>(height));
            put16(info, planes);
            put16(info, bitCount);
            put32(info, compression);
            // The image size is left at 0; the two values after it are the resolution in pixels
            // per metre.
            put32(info, 0);
            put32(info, 2835);
            put32(info, 2835);
            put32(info, colorsUsed.value_or(static_cast<std::uint32_t>(table.size())));
            put32(info, 0);
            // The masks follow the 40 bytes of ordinary fields, so in a longer header they start
            // at its byte 40.
            if (headerSize >= 52)
                for (const std::uint32_t m : masks)
                    put32(info, m);
            // Cuts as well as pads. Size 16 keeps the first 16 bytes of the fields, size 56 with
            // four masks is already exact, and 0x7FFFFFFF yields 256 bytes instead of two
            // gigabytes.
            info.resize(std::min<std::uint32_t>(headerSize, 256), 0); // a larger size is a lie
            // After a shorter header the masks come as extra bytes that headerSize does not count,
            // still ahead of the colour table.
            if (headerSize < 52)
                for (const std::uint32_t m : masks)
                    put32(info, m);
        }
        for (const TRGBQuad& q : table) {
            info.push_back(q.Blue);
            info.push_back(q.Green);
            info.push_back(q.Red);
            if (headerSize != 12)
                info.push_back(q.Reserved);
        }
        info.insert(info.end(), gap.begin(), gap.end());
        Bytes file{'B', 'M'};
        // The place where the pixels really begin. dataOffset replaces just the stored number, so
        // a case can state a wrong offset while the bytes stay where they are.
        const auto offset = static_cast<std::uint32_t>(14 + info.size());
        put32(file, static_cast<std::uint32_t>(offset + pixels.size()));
        put32(file, 0);
        put32(file, dataOffset.value_or(offset));
        file.insert(file.end(), info.begin(), info.end());
        file.insert(file.end(), pixels.begin(), pixels.end());
        return file;
    }
};

// Starts from a fresh bitmap, and whatever the reader throws goes on to the test.
TBitmap load(const Bytes& bytes)
{
    TBitmap bitmap;
    LoadFromMemory(bitmap, bytes);
    return bitmap;
}

// The picture as B, G, R bytes, top row first, no padding.
Bytes bgrPicture(const TBitmap& bitmap)
{
    // The bitmap must be pf24bit, since three bytes are taken for each pixel. ScanLine(0) is the
    // top row whichever way the raster is stored, and the padding at the end of a row is left out.
    Bytes out;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        out.insert(out.end(), row, row + 3 * bitmap.Width());
    }
    return out;
}

// Blue, green, red and the reserved byte. The colour values all differ, so a swapped channel or a
// wrong index shows in the result.
const std::vector<TRGBQuad> fourColours{{1, 2, 3, 0}, {10, 20, 30, 0}, {100, 110, 120, 0}, {200, 210, 220, 0}};

struct ReadCase {
    const char* what;
    Bmp file;
    // The format right after loading, before the test converts the bitmap.
    TPixelFormat format;
    Bytes picture; // after conversion to pf24bit: B, G, R, top row first
};

// In the 2-3-1 case the pixel 0x14 is binary 010100. Mask 0x30 gives red 1 of 3, so 85; mask 0x0E
// gives green 2 of 7, so 72.86 and rounded 73; mask 0x01 gives blue 0. Stored as blue, green, red
// that is 0, 73, 85. In the OS/2 case with the early offset, a full 4-bit table would be 16
// entries of 3 bytes and end at 26 + 48 = 74, but the pixels start at 32, which leaves two
// entries.
const ReadCase readCases[] = {
    {"24-bit bottom-up: the last stored row is the top row",
     {.width = 2, .height = 2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
     pf24bit,
     {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
    {"24-bit top-down",
     {.width = 1, .height = -2, .pixels = {1, 2, 3, 0, 4, 5, 6, 0}},
     pf24bit,
     {1, 2, 3, 4, 5, 6}},
    {"1-bit, most significant bit first",
     {.width = 3, .height = 1, .bitCount = 1, .table = {{0, 0, 0, 0}, {255, 255, 255, 0}}, .pixels = {0xA0, 0, 0, 0}},
     pf1bit,
     {255, 255, 255, 0, 0, 0, 255, 255, 255}},
    {"4-bit with a 2-entry table: indices past the table are black",
     {.width = 3, .height = 1, .bitCount = 4, .table = {{1, 2, 3, 0}, {4, 5, 6, 0}}, .pixels = {0x01, 0x30, 0, 0}},
     pf4bit,
     {1, 2, 3, 4, 5, 6, 0, 0, 0}},
    {"8-bit: every pixel its palette colour",
     {.width = 4, .height = 1, .bitCount = 8, .table = fourColours, .pixels = {3, 0, 2, 1}},
     pf8bit,
     {200, 210, 220, 1, 2, 3, 100, 110, 120, 10, 20, 30}},
    {"8-bit index past a 4-entry table is black",
     {.width = 2, .height = 1, .bitCount = 8, .table = fourColours, .pixels = {4, 255, 0, 0}},
     pf8bit,
     {0, 0, 0, 0, 0, 0}},
    {"8-bit with colour count 300: the table is 300 entries long",
     {.width = 1, .height = 1, .bitCount = 8, .colorsUsed = 300, .table = std::vector<TRGBQuad>(300, {9, 8, 7, 0}),
      .pixels = {0, 0, 0, 0}},
     pf8bit,
     {9, 8, 7}},
    {"OS/2 header, 3-byte entries, full table",
     {.headerSize = 12, .width = 2, .height = 1, .bitCount = 1, .table = {{1, 2, 3, 0}, {4, 5, 6, 0}},
      .pixels = {0x40, 0, 0, 0}},
     pf1bit,
     {1, 2, 3, 4, 5, 6}},
    {"OS/2 data offset inside the full table shortens it",
     {.headerSize = 12, .width = 2, .height = 1, .bitCount = 4, .table = {{1, 2, 3, 0}, {4, 5, 6, 0}},
      .pixels = {0x10, 0, 0, 0}},
     pf4bit,
     {4, 5, 6, 1, 2, 3}},
    {"data offset after a gap is honoured",
     {.width = 1, .height = 1, .gap = {0xEE, 0xEE, 0xEE, 0xEE}, .pixels = {1, 2, 3, 0}},
     pf24bit,
     {1, 2, 3}},
    {"data offset past the end: pixels follow the table",
     {.width = 1, .height = 1, .pixels = {1, 2, 3, 0}, .dataOffset = 1000},
     pf24bit,
     {1, 2, 3}},
    {"data offset inside the headers: pixels follow the table",
     {.width = 1, .height = 1, .pixels = {1, 2, 3, 0}, .dataOffset = 20},
     pf24bit,
     {1, 2, 3}},
    {"24-bit with a colour table: skipped before the pixels",
     {.width = 1, .height = 1, .table = {{50, 50, 50, 0}, {60, 60, 60, 0}}, .pixels = {1, 2, 3, 0}},
     pf24bit,
     {1, 2, 3}},
    {"truncated: the rows not in the file are palette index 0",
     {.width = 2, .height = 3, .bitCount = 8, .table = fourColours, .pixels = {2, 3, 0, 0, 1}},
     pf8bit,
     {1, 2, 3, 1, 2, 3, 10, 20, 30, 1, 2, 3, 100, 110, 120, 200, 210, 220}},
    {"16-bit BI_RGB is 5-5-5, the top bit ignored",
     {.width = 2, .height = 1, .bitCount = 16, .pixels = {0x1F, 0xFC, 0xE0, 0x03}},
     pf15bit,
     {255, 0, 255, 0, 255, 0}},
    {"16-bit BI_BITFIELDS 5-6-5",
     {.width = 2, .height = 1, .bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
      .pixels = {0xE0, 0x07, 0x10, 0x84}},
     pf16bit,
     {0, 255, 0, 132, 130, 132}},
    {"32-bit BI_RGB, high byte ignored",
     {.width = 1, .height = 1, .bitCount = 32, .pixels = {1, 2, 3, 0xAB}},
     pf32bit,
     {1, 2, 3}},
    {"32-bit masks in another order",
     {.width = 1, .height = 1, .bitCount = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF000000},
      .pixels = {1, 2, 3, 4}},
     pfCustom,
     {4, 2, 1}},
    {"masks inside a 56-byte header, the alpha mask ignored",
     {.headerSize = 56, .width = 1, .height = 1, .bitCount = 32, .compression = 3,
      .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixels = {1, 2, 3, 4}},
     pf32bit,
     {1, 2, 3}},
    {"2-3-1 masks scale to the full range",
     {.width = 3, .height = 1, .bitCount = 16, .compression = 3, .masks = {0x30, 0x0E, 0x01},
      .pixels = {0x3F, 0, 0x14, 0, 0, 0, 0, 0}},
     pfCustom,
     {255, 255, 255, 0, 73, 85, 0, 0, 0}},
    {"RLE8: runs, absolute run with padding, delta, end of line, end of bitmap",
     {.width = 4, .height = 3, .bitCount = 8, .compression = 1, .table = fourColours,
      .pixels = {1, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 1, 3, 0, 1}},
     pf8bit,
     {1, 2, 3, 200, 210, 220, 1, 2, 3, 1, 2, 3, // top row: delta right 1, up 1, then one 3
      1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3,       // middle row: skipped by the end of line
      10, 20, 30, 100, 110, 120, 200, 210, 220, 10, 20, 30}},
    {"RLE4: alternating runs and an odd absolute run",
     {.width = 5, .height = 1, .bitCount = 4, .compression = 2, .table = fourColours,
      .pixels = {3, 0x12, 0, 3, 0x31, 0x20, 0, 1}},
     pf4bit,
     {10, 20, 30, 100, 110, 120, 10, 20, 30, 200, 210, 220, 10, 20, 30}},
    {"RLE8 run and delta past the right edge are clipped",
     {.width = 2, .height = 2, .bitCount = 8, .compression = 1, .table = fourColours,
      .pixels = {5, 2, 0, 2, 200, 0, 1, 3, 0, 0, 3, 3, 0, 1}},
     pf8bit,
     {200, 210, 220, 200, 210, 220, 100, 110, 120, 100, 110, 120}},
};

TEST(BmpReader, DecodesEachFeature)
{
    for (const ReadCase& c : readCases) {
        // Puts the case's description into any failure message, since all cases share the lines
        // below.
        SCOPED_TRACE(c.what);
        TBitmap bitmap;
        ASSERT_NO_THROW(bitmap = load(c.file.bytes()));
        // Has to come before the conversion, which would hide the format the file was loaded in.
        EXPECT_EQ(bitmap.PixelFormat(), c.format);
        bitmap.SetPixelFormat(pf24bit);
        ASSERT_EQ(bitmap.PixelFormat(), pf24bit);
        EXPECT_EQ(bgrPicture(bitmap), c.picture);
    }
}

TEST(BmpReader, KeepsTheFilesRasterAndPalette)
{
    // Each stored row is three indices and one padding byte, here 9. The rows are stored bottom
    // first, so 3, 2, 1 is the top row.
    const Bmp file{.width = 3, .height = 2, .bitCount = 8, .table = fourColours, .pixels = {1, 2, 3, 9, 3, 2, 1, 9}};
    const TBitmap bitmap = load(file.bytes());
    EXPECT_EQ(bitmap.Palette(), fourColours);
    EXPECT_TRUE(bitmap.BottomUp());
    // Padding is zeroed even where the file put something in it.
    EXPECT_EQ(Bytes(bitmap.ScanLine(0), bitmap.ScanLine(0) + 4), (Bytes{3, 2, 1, 0}));
    // The raster holds the indices from the file, not colours, and the padding byte 9 has become
    // 0.
    EXPECT_EQ(Bytes(bitmap.ScanLine(1), bitmap.ScanLine(1) + 4), (Bytes{1, 2, 3, 0}));
}

TEST(BmpReader, MaskedFieldsOfEveryWidthReachZeroAndFull)
{
    for (unsigned bits = 1; bits <= 32; ++bits) {
        SCOPED_TRACE(bits);
        // Shifting a 32-bit value by 32 is undefined, so the full mask is written out.
        const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // For 3 bits the mask is 7 and the values are 0, 2, 3, 4, 6 and 7. For 1 bit they come out
        // as 0, 0, 0, 1, 0, 1, which is why they are sorted before the test for rising results.
        std::array<std::uint32_t, 6> values{0, mask / 3, mask / 2, mask / 2 + 1, mask - 1, mask};
        std::sort(values.begin(), values.end());
        // Red is the field at the bottom, blue the same field at the top (the very same bits once
        // they would overlap); green has no mask.
        const unsigned shift = bits <= 16 ? 32 - bits : 0;
        // With 5 bits red is 0x1F and blue 0xF8000000. At 16 bits the two fields just touch; from
        // 17 on the shift is 0 and both masks are the same.
        Bmp file{.width = 6, .height = 1, .bitCount = 32, .compression = 3, .masks = {mask, 0, mask << shift}};
        // Puts the same value into both fields; with shift 0 the two halves coincide and the pixel
        // is the value itself.
        for (const std::uint32_t v : values)
            put32(file.pixels, v | v << shift);
        TBitmap bitmap = load(file.bytes());
        bitmap.SetPixelFormat(pf24bit);
        const std::uint8_t* row = bitmap.ScanLine(0);
        EXPECT_EQ(row[2], 0);
        // Byte 2 of a pixel is red. Pixel 5 is the last and holds the full mask, so it has to
        // reach 255 exactly.
        EXPECT_EQ(row[3 * 5 + 2], 255);
        for (std::size_t x = 0; x < values.size(); ++x) {
            // Never exactly half way: 510 v is even and (2k + 1)(2^n - 1) is odd.
            const auto nearest = std::lround(static_cast<long double>(values[x]) * 255 / mask);
            // The expected result is the exact quotient rounded to the nearest whole number: with
            // 3 bits, 2 * 255 / 7 = 72.86 becomes 73.
            EXPECT_EQ(row[3 * x + 2], nearest) << values[x];
            EXPECT_EQ(row[3 * x], row[3 * x + 2]);
            EXPECT_EQ(row[3 * x + 1], 0) << "a zero mask gives 0";
            if (x > 0) {
                // A larger field value must not give a darker result.
                EXPECT_LE(row[3 * (x - 1) + 2], row[3 * x + 2]);
            }
        }
    }
}

TEST(BmpReader, ZeroByteFileIsAnEmptyBitmap)
{
    TBitmap bitmap;
    // Given a size first, so the test shows that the load empties the bitmap and not merely that a
    // new one is empty.
    bitmap.SetSize(3, 3);
    LoadFromMemory(bitmap, {});
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
}

// Reject demands InvalidBitmap. Either accepts a normal load or InvalidBitmap; any other exception
// still fails the test.
enum class Verdict { Reject, Either };

struct HostileCase {
    const char* what;
    Bmp file;
    Verdict verdict;
};

// Fields not given keep the builder's defaults: a 1 x 1 picture of 24 bits with a 40-byte header.
// In the wrapping case 65536 * 65537 is 2^32 + 65536, so a 32-bit product would claim a mere 65536
// pixels. INT32_MIN has no positive counterpart in 32 bits, so its sign cannot simply be dropped.
// The table said to have 256 entries would need 1024 bytes, but the file ends after 16.
const HostileCase hostileCases[] = {
    {"planes = 2", {.planes = 2, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"2 bits per pixel", {.bitCount = 2, .table = fourColours, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"64 bits per pixel", {.bitCount = 64, .pixels = Bytes(8)}, Verdict::Reject},
    {"16-byte header", {.headerSize = 16, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"header size beyond the file", {.headerSize = 0x7FFFFFFF, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"RLE8 at 4 bpp", {.bitCount = 4, .compression = 1, .pixels = {0, 1}}, Verdict::Reject},
    {"RLE4 at 8 bpp", {.bitCount = 8, .compression = 2, .pixels = {0, 1}}, Verdict::Reject},
    {"BI_BITFIELDS at 24 bpp", {.compression = 3, .masks = {1, 2, 4}, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"BI_JPEG", {.compression = 4, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"BI_ALPHABITFIELDS", {.bitCount = 32, .compression = 6, .masks = {1, 2, 4, 8}, .pixels = Bytes(4)}, Verdict::Reject},
    {"negative width", {.width = -1, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"height INT32_MIN", {.height = INT32_MIN, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"width * height beyond any memory", {.width = INT32_MAX, .height = INT32_MAX, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"width * height wraps 32 bits", {.width = 65536, .height = 65537, .bitCount = 8, .pixels = {0}}, Verdict::Reject},
    {"colour count 2^31", {.bitCount = 8, .colorsUsed = 0x80000000u, .pixels = {0, 0, 0, 0}}, Verdict::Reject},
    {"colour table past the end", {.bitCount = 8, .colorsUsed = 256, .table = fourColours}, Verdict::Reject},
    {"masks cut off by the end of the file", {.bitCount = 16, .compression = 3, .masks = {0xF800}}, Verdict::Reject},
    {"zero masks", {.bitCount = 16, .compression = 3, .masks = {0, 0, 0}, .pixels = {0xFF, 0xFF, 0, 0}}, Verdict::Either},
    {"overlapping masks", {.bitCount = 16, .compression = 3, .masks = {0xFFFF, 0x0FF0, 0x8001}, .pixels = {1, 2, 0, 0}},
     Verdict::Either},
    {"32-bit-wide masks", {.bitCount = 32, .compression = 3, .masks = {~0u, ~0u, 0x80000001u}, .pixels = {1, 2, 3, 4}},
     Verdict::Either},
    {"RLE8 run past the right edge", {.width = 2, .height = 2, .bitCount = 8, .compression = 1, .pixels = {255, 1, 255, 2}},
     Verdict::Either},
    {"RLE8 delta past the bottom", {.width = 2, .height = 2, .bitCount = 8, .compression = 1, .pixels = {0, 2, 255, 255, 3, 1}},
     Verdict::Either},
    {"RLE4 absolute run past the edge",
     {.width = 1, .height = 1, .bitCount = 4, .compression = 2, .pixels = {0, 255, 0x12, 0x34, 0x56}}, Verdict::Either},
    {"RLE with negative height", {.width = 2, .height = -2, .bitCount = 8, .compression = 1, .pixels = {2, 1, 0, 0, 2, 2}},
     Verdict::Either},
    {"data offset past the end", {.pixels = {1, 2, 3, 0}, .dataOffset = 0xFFFFFFFF}, Verdict::Either},
    {"no pixels at all", {.width = 100, .height = 100}, Verdict::Either},
};

TEST(BmpReader, HostileHeadersAreRejectedOrLoadedSafely)
{
    for (const HostileCase& c : hostileCases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = c.file.bytes();
        TBitmap bitmap;
        if (c.verdict == Verdict::Reject) {
            // The exact type matters: a failed allocation or a range error from a huge size would
            // not pass as InvalidBitmap.
            EXPECT_THROW(LoadFromMemory(bitmap, bytes), InvalidBitmap);
            continue;
        }
        try {
            LoadFromMemory(bitmap, bytes);
            // Loading alone may leave the pixels unused. The conversion and the copy after it go
            // through the whole raster, so odd masks and missing table entries are put to use.
            bitmap.SetPixelFormat(pf24bit);
            (void)bgrPicture(bitmap);
        } catch (const InvalidBitmap&) {
        }
    }
}

TEST(BmpReader, ShortOrForeignBytesAreInvalid)
{
    // A complete file of 58 bytes: 14 + 40 of headers and one padded row. Its first 30 bytes hold
    // the file header and 16 of the 40 bytes of the information header.
    const Bytes valid = Bmp{.pixels = {1, 2, 3, 0}}.bytes();
    const Bytes cases[] = {
        {'B'},                                          // one byte
        Bytes(valid.begin(), valid.begin() + 30),       // cut inside the information header
        {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}, // bitmap array signature
    };
    for (const Bytes& bytes : cases) {
        TBitmap bitmap;
        EXPECT_THROW(LoadFromMemory(bitmap, bytes), InvalidBitmap);
    }
}

TEST(BmpReader, AFailedLoadLeavesTheBitmapAsItWas)
{
    TBitmap bitmap = load(Bmp{.width = 1, .height = 1, .pixels = {1, 2, 3, 0}}.bytes());
    // Three planes are refused, and the pixel loaded before must still be there: a load either
    // takes effect as a whole or not at all.
    EXPECT_THROW(LoadFromMemory(bitmap, Bmp{.planes = 3}.bytes()), InvalidBitmap);
    EXPECT_EQ(bgrPicture(bitmap), (Bytes{1, 2, 3}));
}

// Sets the limit for the length of a scope. The destructor removes the variable even when an
// assertion leaves the test early, so the limit does not reach later tests in the same process.
struct EnvGuard {
    explicit EnvGuard(const char* value) { ::setenv("TOMAREL_MAX_IMAGE_BYTES", value, 1); }
    ~EnvGuard() { ::unsetenv("TOMAREL_MAX_IMAGE_BYTES"); }
};

TEST(BmpReader, RefusesPicturesOverTheMemoryLimit)
{
    const EnvGuard limit("1200");
    // 20 x 20 at 24 bits is exactly 1200 bytes; one more row is too much, even for a 1-bit file.
    EXPECT_NO_THROW(load(Bmp{.width = 20, .height = 20}.bytes()));
    // A row of 20 pixels takes 60 bytes and needs no padding, so 21 rows would need 1260.
    EXPECT_THROW(load(Bmp{.width = 20, .height = 21}.bytes()), ImageTooLarge);
    // The 1-bit raster would take just 4 * 21 = 84 bytes; what counts is its size at 24 bits. The
    // negative height counts without its sign.
    EXPECT_THROW(load(Bmp{.width = 20, .height = -21, .bitCount = 1, .table = fourColours}.bytes()), ImageTooLarge);
}

TEST(BmpReader, ReadsFilesAndNamesTheOnesItCannotOpen)
{
    std::string pattern = (fs::path(testing::TempDir()) / "tomarel_bmpcodec_read_XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so pattern holds the real folder
    // name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const Bmp file{.width = 2, .height = 1, .pixels = {1, 2, 3, 4, 5, 6, 0, 0}};
    const Bytes bytes = file.bytes();
    const std::string path = (folder / "a.bmp").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    TBitmap bitmap;
    LoadFromFile(bitmap, path);
    EXPECT_EQ(bgrPicture(bitmap), (Bytes{1, 2, 3, 4, 5, 6}));

    const std::string empty = (folder / "empty.bmp").string();
    std::ofstream(empty, std::ios::binary).close();
    // An empty file on disk behaves like zero bytes in memory: no error, and the picture loaded
    // before is gone.
    LoadFromFile(bitmap, empty);
    EXPECT_TRUE(bitmap.Empty());

    // The folder is the less obvious case. Linux lets a folder be opened for reading and fails at
    // the first read, and that too must be reported as a file that cannot be opened.
    const std::pair<std::string, std::string> unreadable[] = {
        {(folder / "missing.bmp").string(), "No such file or directory"},
        {folder.string(), "Is a directory"},
    };
    for (const auto& [bad, reason] : unreadable) {
        try {
            LoadFromFile(bitmap, bad);
            ADD_FAILURE() << bad << " loaded";
        } catch (const FileOpenError& failure) {
            // Compares the full message, so its wording, the path and the system's reason are all
            // fixed.
            EXPECT_EQ(std::string(failure.what()), "ファイル " + bad + " は開けません: " + reason);
        }
    }
    try {
        LoadFromMemory(bitmap, Bmp{.planes = 0}.bytes());
        ADD_FAILURE() << "planes = 0 loaded";
    } catch (const InvalidBitmap& failure) {
        EXPECT_STREQ(failure.what(), "ビットマップイメージが不正です");
    }
    fs::remove_all(folder);
}

TEST(PixelFormat, ConvertsInPlaceAndKeepsThePalette)
{
    TBitmap bitmap = load(Bmp{.width = 2, .height = -1, .bitCount = 8, .table = fourColours, .pixels = {2, 3, 0, 0}}.bytes());
    bitmap.SetPixelFormat(pf8bit); // the current format: nothing happens
    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
    // Going from 8-bit to 1-bit is refused, and the bitmap stays usable: the conversion below
    // starts from the same pixels.
    EXPECT_THROW(bitmap.SetPixelFormat(pf1bit), std::invalid_argument);
    bitmap.SetPixelFormat(pf24bit);
    EXPECT_EQ(bitmap.BitCount(), 24);
    // The row order of the file, top-down because of the height -1, survives the conversion.
    EXPECT_FALSE(bitmap.BottomUp());
    // The 24-bit pixels no longer refer to the table, but it stays until ReleasePalette(). The
    // writer depends on that when it decides whether to store a table.
    EXPECT_EQ(bitmap.Palette(), fourColours);
    EXPECT_EQ(bgrPicture(bitmap), (Bytes{100, 110, 120, 200, 210, 220}));
    bitmap.ReleasePalette();
    EXPECT_TRUE(bitmap.Palette().empty());

    TBitmap empty;
    // Without pixels there is nothing to convert, so the format that was refused as a target above
    // for pixels of another kind can be set freely here, and the bitmap stays empty.
    empty.SetPixelFormat(pf8bit);
    EXPECT_EQ(empty.PixelFormat(), pf8bit);
    EXPECT_TRUE(empty.Empty());
}

TEST(BmpReader, AssignedCopiesAreIndependentAfterALoad)
{
    TBitmap source = load(Bmp{.width = 1, .height = 1, .pixels = {1, 2, 3, 0}}.bytes());
    TBitmap copy;
    copy.Assign(source);
    // Writes through the copy's row. If the two still shared one raster, the source would read 99
    // as well.
    copy.ScanLine(0)[0] = 99;
    EXPECT_EQ(source.ScanLine(0)[0], 1);
    EXPECT_EQ(copy.ScanLine(0)[0], 99);
}

TEST(BmpWriter, Writes24BitLayoutExactly)
{
    TBitmap bitmap;
    bitmap.SetSize(1, 2);
    bitmap.ScanLine(0)[0] = 1; // top row
    bitmap.ScanLine(0)[2] = 3;
    bitmap.ScanLine(1)[1] = 5;    // bottom row, stored first
    // One pixel takes 3 bytes of a 4-byte row, so index 3 is padding and must not reach the file.
    bitmap.ScanLine(1)[3] = 0xEE; // row padding: still written as zero
    Bytes expected{'B', 'M'};
    // Two rows of 4 bytes follow 54 bytes of headers: 62 in all, with the pixels starting at 54.
    put32(expected, 62);
    put32(expected, 0);
    put32(expected, 54);
    for (const std::uint32_t v : {40u, 1u, 2u})
        put32(expected, v);
    put16(expected, 1);
    put16(expected, 24);
    // No compression, 8 bytes of pixels, the resolution twice, and no colour table.
    for (const std::uint32_t v : {0u, 8u, 2835u, 2835u, 0u, 0u})
        put32(expected, v);
    // The bottom row comes first with its green 5, then the top row with blue 1 and red 3; both
    // end in a zero byte.
    expected.insert(expected.end(), {0, 5, 0, 0, 1, 0, 3, 0});
    EXPECT_EQ(SaveToMemory(bitmap), expected);
}

TEST(BmpWriter, WritesTheColourTableOnlyWhileOneIsHeld)
{
    TBitmap bitmap = load(Bmp{.width = 3, .height = 1, .bitCount = 8, .table = fourColours, .pixels = {1, 2, 3, 0}}.bytes());
    bitmap.SetPixelFormat(pf24bit);
    Bytes file = SaveToMemory(bitmap);
    // Byte 10 holds the pixel offset: the four entries of 4 bytes lie between the headers and the
    // pixels, although the pixels are now 24-bit.
    EXPECT_EQ(get32(file, 10), 54u + 16u);
    EXPECT_EQ(get32(file, 46), 4u);
    EXPECT_EQ(get16(file, 28), 24);
    // Byte 58 is the blue of the second entry: 54 for the headers plus 4 for the first entry.
    EXPECT_EQ(file[54 + 4], 10);
    // Three pixels of 3 bytes make 9, padded to 12.
    EXPECT_EQ(file.size(), 54u + 16u + 12u);

    bitmap.ReleasePalette();
    file = SaveToMemory(bitmap);
    EXPECT_EQ(get32(file, 2), file.size());
    EXPECT_EQ(get32(file, 10), 54u);
    // Byte 34 is the size of the pixels and byte 46 the colour count, which falls back to 0 with
    // the table gone.
    EXPECT_EQ(get32(file, 34), 12u);
    EXPECT_EQ(get32(file, 46), 0u);
    // Indices 1, 2 and 3 as their colours: releasing the table after the conversion does not
    // change the pixels.
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{10, 20, 30, 100, 110, 120, 200, 210, 220, 0, 0, 0}));
}

TEST(BmpWriter, RoundTripsEveryNativeFormat)
{
    // One file for each of the bit counts 24, 1, 4, 8, 16 and 32. The 8-bit one is compressed: two
    // pixels of index 3, end of line, then one pixel of index 2.
    const Bmp files[] = {
        {.width = 3, .height = -2, .pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}},
        {.width = 9, .height = 2, .bitCount = 1, .table = {{0, 0, 0, 0}, {255, 0, 255, 0}}, .pixels = {0xA5, 0x80, 0, 0, 0x5A, 0, 0, 0}},
        {.width = 3, .height = 1, .bitCount = 4, .table = fourColours, .pixels = {0x12, 0x30, 0, 0}},
        {.width = 2, .height = 2, .bitCount = 8, .compression = 1, .table = fourColours, .pixels = {2, 3, 0, 0, 1, 2}},
        {.width = 1, .height = 1, .bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}, .pixels = {0x34, 0x12, 0, 0}},
        {.width = 1, .height = 1, .bitCount = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}, .pixels = {1, 2, 3, 0}},
    };
    for (const Bmp& file : files) {
        SCOPED_TRACE(file.bitCount);
        const TBitmap original = load(file.bytes());
        // Compares bitmap with bitmap and not file with file, because a file may be written in
        // another layout than the one it was read from.
        const TBitmap reread = load(SaveToMemory(original));
        EXPECT_EQ(reread.PixelFormat(), original.PixelFormat());
        EXPECT_EQ(reread.Palette(), original.Palette());
        EXPECT_EQ(reread.Masks(), original.Masks());
        // The conversion works in place, so copies are converted and the loaded bitmaps stay as
        // they are.
        TBitmap a = original;
        TBitmap b = reread;
        a.SetPixelFormat(pf24bit);
        b.SetPixelFormat(pf24bit);
        EXPECT_EQ(bgrPicture(a), bgrPicture(b));
    }
}

TEST(BmpWriter, EmptyBitmapGivesAValidEmptyFile)
{
    const TBitmap empty;
    const Bytes file = SaveToMemory(empty);
    // Just the two headers, 14 + 40 bytes. That is not the zero-byte file from the reader test,
    // yet it must load as an empty bitmap too.
    EXPECT_EQ(file.size(), 54u);
    TBitmap reread = load(file);
    EXPECT_TRUE(reread.Empty());
}

// Gives each test a fresh folder and the helpers for checking what a save left there. Two helpers
// are public and static because the scratch disk tests below use them without this fixture.
class SaveToFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // One folder per test: ctest runs the tests of this program side by side.
        std::string pattern = (fs::path(testing::TempDir()) / "tomarel_bmpcodec_save_XXXXXX").string();
        // The template is changed in place, so the folder name can be taken from it only after
        // this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    // Write permission comes back first, since a test may have ended with the folder read-only and
    // nothing could then be deleted from it.
    void TearDown() override
    {
        ::chmod(m_folder.c_str(), 0755);
        fs::remove_all(m_folder);
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting lets tests compare the result with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

public:
    static Bytes contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Passes if SaveToFile throws FileCreateError with a message that starts with the expected
    // text and path. rfind with position 0 can match at the very start only, so whatever reason
    // follows does not matter, as long as it is not empty.
    static void expectCreateError(const TBitmap& bitmap, const std::string& path)
    {
        try {
            SaveToFile(bitmap, path);
            ADD_FAILURE() << path << " was written";
        } catch (const FileCreateError& failure) {
            // The text, then the system's reason after a colon.
            EXPECT_EQ(std::string(failure.what()).rfind("ファイル " + path + " を作成できません: ", 0), 0u)
                << failure.what();
            EXPECT_FALSE(failure.reason().empty());
        }
    }

protected:
    fs::path m_folder;
};

TEST_F(SaveToFileTest, ReplacesTheTargetAndLeavesNothingElse)
{
    const fs::path target = m_folder / "$photo.bmp";
    std::ofstream(target) << "old";
    TBitmap bitmap;
    bitmap.SetSize(5, 3);
    // A row of 5 pixels has 15 bytes, so this is the red of the last pixel in the bottom row. A
    // lost end of a row would show in the comparison after reloading.
    bitmap.ScanLine(2)[14] = 77;
    SaveToFile(bitmap, target.string());
    EXPECT_EQ(contents(target), SaveToMemory(bitmap));
    EXPECT_EQ(entries(), std::vector<std::string>{"$photo.bmp"});
    TBitmap reread;
    LoadFromFile(reread, target.string());
    EXPECT_EQ(bgrPicture(reread), bgrPicture(bitmap));
}

TEST_F(SaveToFileTest, FailureKeepsTheOldFileAndRemovesTheTemporary)
{
    const fs::path target = m_folder / "keep.bmp";
    std::ofstream(target) << "old";
    TBitmap odd;
    odd.ResetRaster(2, 2, pfDevice, 2, true); // no BMP form: the write fails after the temporary exists
    // The old text and the folder listing are checked next; between them they show that neither a
    // half-written target nor a temporary remains.
    expectCreateError(odd, target.string());
    EXPECT_EQ(contents(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.bmp"});
}

TEST_F(SaveToFileTest, UnwritablePlacesAreCreateErrors)
{
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    // Missing parent folders are reported and not created, as the listing at the end confirms.
    expectCreateError(bitmap, (m_folder / "no" / "such" / "folder.bmp").string());
    const fs::path plainFile = m_folder / "file";
    std::ofstream(plainFile) << "x";
    expectCreateError(bitmap, (plainFile / "below.bmp").string()); // a file used as a folder
    fs::create_directory(m_folder / "dir.bmp");
    expectCreateError(bitmap, (m_folder / "dir.bmp").string()); // a folder in the target's place
    EXPECT_EQ(entries(), (std::vector<std::string>{"dir.bmp", "file"}));
}

// Mode 0555 still lets the folder be listed but lets no name be added. The bits are set back
// before the end so that the folder can be cleared.
TEST_F(SaveToFileTest, ReadOnlyFolderIsACreateError)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: permission bits do not stop writes";
    ::chmod(m_folder.c_str(), 0555);
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    expectCreateError(bitmap, (m_folder / "ro.bmp").string());
    ::chmod(m_folder.c_str(), 0755);
    EXPECT_TRUE(entries().empty());
}

} // namespace

namespace {

// The same sorted listing as the fixture's entries(), for a folder given by the caller.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveOnScratchDisk, FullDiskKeepsTheOldFileAndLeavesNoPartialFile)
{
    const auto disk = ScratchMount::make(256 * 1024);
    if (!disk)
        GTEST_SKIP() << "cannot mount a scratch tmpfs here (needs CAP_SYS_ADMIN)";
    const fs::path target = disk->path() / "$photo.bmp";
    // Has to be written while there is still room; fill() then takes the rest of the disk.
    std::ofstream(target) << "old";
    ASSERT_TRUE(disk->fill());
    TBitmap bitmap;
    // 300 * 300 * 3 is 270000 bytes, against the 262144 of the whole disk.
    bitmap.SetSize(300, 300); // 270 KB: more than the whole disk
    SaveToFileTest::expectCreateError(bitmap, target.string());
    EXPECT_EQ(SaveToFileTest::contents(target), (Bytes{'o', 'l', 'd'}));
    // The filler belongs to the test. A partly written temporary would appear as a third name.
    EXPECT_EQ(namesIn(disk->path()), (std::vector<std::string>{"$photo.bmp", "filler"}));
}

TEST(SaveOnScratchDisk, ReadOnlyFolderStopsEvenRoot)
{
    const auto disk = ScratchMount::make(256 * 1024);
    if (!disk)
        GTEST_SKIP() << "cannot mount a scratch tmpfs here (needs CAP_SYS_ADMIN)";
    const fs::path existing = disk->path() / "$old.bmp";
    std::ofstream(existing) << "old";
    // Comes after the old file is in place. Unlike permission bits, a file system mounted
    // read-only refuses root's writes as well.
    ASSERT_TRUE(disk->makeReadOnly());
    TBitmap bitmap;
    bitmap.SetSize(4, 4);
    SaveToFileTest::expectCreateError(bitmap, (disk->path() / "$new.bmp").string());
    // Replacing a file must fail just as creating one does, and the old content has to survive it.
    SaveToFileTest::expectCreateError(bitmap, existing.string());
    EXPECT_EQ(SaveToFileTest::contents(existing), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(namesIn(disk->path()), std::vector<std::string>{"$old.bmp"});
}

} // namespace
