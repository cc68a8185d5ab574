// Every reader decoding into raster memory that a previous picture left (0xA5 bytes here) gives
// exactly the bytes, or the failure, that it gives in fresh memory: good, truncated and damaged
// files of each format, and the public BMP suite.
#include "bitmap.h"
#include "imageio.h"
#include "testpictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace testpictures;

// What one decoding gave: the failure text, or the pages flattened into numbers and bytes, so that
// a run in fresh memory and one in kept memory can be compared with ==.
struct Decoded {
    std::string failure;
    // Of every page: sizes, format, row order, every raster byte (padding included), alpha, palette.
    std::vector<std::uint64_t> shape;
    Bytes bytes;
    const std::uint8_t* firstRaster = nullptr; // where the first page's raster was made
    // Leaves firstRaster out: it is an address, which may differ between two runs whose pictures
    // are the same. decodeInKept reads it on its own.
    friend bool operator==(const Decoded& a, const Decoded& b)
    {
        return a.failure == b.failure && a.shape == b.shape && a.bytes == b.bytes;
    }
};

// In a bottom-up bitmap the last picture row lies first in memory, so with 5 rows the raster
// starts at ScanLine(4). The bitmap must have rows; both callers test Empty() first.
const std::uint8_t* lowest(const TBitmap& b) { return b.ScanLine(b.BottomUp() ? b.Height() - 1 : 0); }

void add(Decoded& out, const TBitmap& b, const Bytes& alpha)
{
    // Seven numbers a page. firstRasterBytes relies on this order: width at 0, height at 1, bit
    // count at 2. The palette and alpha sizes fix where each part of the bytes ends, so two
    // different splits of the same bytes cannot compare equal.
    out.shape.insert(out.shape.end(), {static_cast<std::uint64_t>(b.Width()), static_cast<std::uint64_t>(b.Height()),
                                       static_cast<std::uint64_t>(b.BitCount()), b.PixelFormat(), b.BottomUp(),
                                       b.Palette().size(), alpha.size()});
    // An empty page has already left its seven numbers, so it still counts in the comparison.
    if (b.Empty())
        return;
    const std::uint8_t* first = lowest(b);
    // Copied as one block from the lowest address rather than row by row, so that padding is
    // included: a padding byte that a reader left unset would still hold 0xA5 in the kept run.
    out.bytes.insert(out.bytes.end(), first, first + b.StrideBytes() * static_cast<std::size_t>(b.Height()));
    out.bytes.insert(out.bytes.end(), alpha.begin(), alpha.end());
    for (const TRGBQuad& q : b.Palette())
        out.bytes.insert(out.bytes.end(), {q.Blue, q.Green, q.Red, q.Reserved});
}

Decoded decode(const Bytes& file)
{
    Decoded out;
    try {
        // The pages are added only once readPicture has returned, so when it throws, the result
        // holds the message and no shape or bytes.
        const Picture picture = readPicture(std::span<const std::uint8_t>(file), ReadOptions{true});
        add(out, picture.bitmap, picture.alpha);
        // Stays null for an empty picture or a failure, which decodeInKept then counts as not made
        // in the kept memory. The picture is gone when this function returns, so the address may
        // be compared but not read through.
        if (!picture.bitmap.Empty())
            out.firstRaster = lowest(picture.bitmap);
        for (const Page& page : picture.morePages)
            add(out, page.bitmap, page.alpha);
    } catch (const std::exception& failure) {
        out.failure = failure.what();
    }
    return out;
}

// Decoded after a raster of `bytes` filled with 0xA5 was let go on this thread; whether the picture
// was made in that memory.
Decoded decodeInKept(const Bytes& file, std::size_t bytes, bool& served)
{
    // Declared first so that it is in force both when the previous raster is let go and when the
    // file is decoded.
    const KeepRasters keep;
    const std::uint8_t* kept = nullptr;
    {
        // The inner scope destroys this bitmap before decode runs; while it lived, its memory
        // could not be given to another picture.
        TBitmap previous;
        // One row of 8-bit pixels, so the width is the byte count, which therefore has to fit an
        // int.
        std::uint8_t* raster = previous.ResetRasterForWriting(static_cast<int>(bytes), 1, pf8bit, 8, false);
        std::fill(raster, raster + bytes, std::uint8_t{0xA5});
        kept = raster;
    }
    Decoded out = decode(file);
    served = out.firstRaster == kept;
    return out;
}

// Size of the first page's raster, taken from the first three numbers of its shape: 7 x 5 at 24
// bits gives rowStride(7, 24) * 5. A failed decoding has no shape and gives 0.
std::size_t firstRasterBytes(const Decoded& d)
{
    return d.shape.empty() ? 0
                           : static_cast<std::size_t>(
                                 rowStride(static_cast<int>(d.shape[0]), static_cast<int>(d.shape[2])) * d.shape[1]);
}

// The file, and what becomes of it cut short and with bytes overwritten.
std::vector<std::pair<std::string, Bytes>> damaged(const Bytes& good)
{
    std::vector<std::pair<std::string, Bytes>> out{{"whole", good}};
    const std::size_t n = good.size();
    // A file of 100 bytes is cut to 25, 50, 75, 84 and 99. For one shorter than 16 bytes, n - 16
    // wraps round to a huge number, which the test against n drops.
    for (const std::size_t keep : {n / 4, n / 2, 3 * n / 4, n - 16, n - 1})
        if (keep > 0 && keep < n)
            out.push_back({"cut at " + std::to_string(keep),
                           Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep))});
    // Runs of four bytes, at 50, 75 and 92 in a file of 100. The XOR with 0xFF inverts each bit,
    // so a touched byte is sure to change.
    for (const std::size_t at : {n / 2, 3 * n / 4, n - 8}) {
        Bytes flipped = good;
        for (std::size_t i = at; i < std::min(n, at + 4); ++i)
            flipped[i] ^= 0xFF;
        out.push_back({"flipped at " + std::to_string(at), flipped});
    }
    Bytes zeroTail = good;
    // The length stays the same, so the reader meets wrong data rather than an early end: of 100
    // bytes, those from 66 on become zero.
    std::fill(zeroTail.begin() + static_cast<std::ptrdiff_t>(2 * n / 3), zeroTail.end(), std::uint8_t{0});
    out.push_back({"last third zero", zeroTail});
    return out;
}

// Checks every damaged form of a good file; returns how many were made in the kept memory.
int checkDamaged(const Bytes& good)
{
    // The undamaged file has to decode, since its raster size sets the size of the kept memory for
    // all of its damaged forms.
    const Decoded whole = decode(good);
    EXPECT_EQ(whole.failure, "");
    // The floor of 4 keeps decodeInKept from asking for a raster without width when no size is
    // known.
    const std::size_t size = std::max<std::size_t>(firstRasterBytes(whole), 4);
    int served = 0;
    for (const auto& [what, file] : damaged(good)) {
        SCOPED_TRACE(what);
        // A damaged file may fail or decode; what counts is that both runs end alike, down to the
        // text of the failure.
        const Decoded fresh = decode(file);
        bool inKept = false;
        const Decoded reused = decodeInKept(file, size, inKept);
        EXPECT_TRUE(reused == fresh) << "fresh: " << fresh.failure << "; kept: " << reused.failure;
        // A picture of the good one's size must have been made in the memory of that size.
        if (fresh.failure.empty() && firstRasterBytes(fresh) == size) {
            EXPECT_TRUE(inKept);
        }
        served += inKept ? 1 : 0;
    }
    return served;
}

Bytes bmpOf(int width, int height, TPixelFormat format, int bitCount, std::vector<TRGBQuad> palette = {})
{
    TBitmap b;
    std::uint8_t* raster = b.ResetRaster(width, height, format, bitCount, true);
    // Made after ResetRaster because the stride is known only then. Taking the stride as the width
    // with one channel gives a byte for each raster byte, padding too.
    const Bytes noise = photo(static_cast<std::uint32_t>(b.StrideBytes()), static_cast<std::uint32_t>(height), 1, 7);
    std::copy(noise.begin(), noise.end(), raster);
    b.SetPalette(std::move(palette));
    return SaveToMemory(b);
}

// A ramp whose green runs against blue and red: of 16 entries, entry 1 is 17, 238, 17. The max
// avoids a division by zero for a single entry.
std::vector<TRGBQuad> greys(int entries)
{
    std::vector<TRGBQuad> out;
    for (int i = 0; i < entries; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / std::max(entries - 1, 1));
        out.push_back({v, static_cast<std::uint8_t>(255 - v), v, 0});
    }
    return out;
}

struct Sample {
    const char* name;
    Bytes file;
};

std::vector<Sample> samples()
{
    std::vector<Sample> out;
    // BMP: odd widths, so that every row has padding; low bit depths end rows inside a byte.
    out.push_back({"bmp 24 bits", bmpOf(7, 5, pf24bit, 24)});
    out.push_back({"bmp 8 bits", bmpOf(5, 3, pf8bit, 8, greys(256))});
    out.push_back({"bmp 4 bits", bmpOf(5, 3, pf4bit, 4, greys(16))});
    out.push_back({"bmp 1 bit", bmpOf(11, 3, pf1bit, 1, greys(2))});
    out.push_back({"bmp 16 bits", bmpOf(5, 3, pf16bit, 16)});
    out.push_back({"bmp 32 bits", bmpOf(5, 3, pf32bit, 32)});

    const Bytes rgb = photo(7, 5, 3);
    const Bytes rgba = photo(7, 5, 4);
    out.push_back({"png rgb", makePng({.width = 7, .height = 5, .colorType = 2, .bitDepth = 8, .rows = rgb})});
    out.push_back({"png rgba", makePng({.width = 7, .height = 5, .colorType = 6, .bitDepth = 8, .rows = rgba})});
    out.push_back({"png interlaced",
                   makePng({.width = 7, .height = 5, .colorType = 2, .bitDepth = 8, .interlaced = true, .rows = rgb})});
    // Each row is one byte: five pixels in the high bits and three unused zero bits below them.
    out.push_back(
        {"png grey 1 bit",
         makePng(
             {.width = 5, .height = 3, .colorType = 0, .bitDepth = 1, .rows = {0b10110000, 0b01001000, 0b11111000}})});

    // 37 x 29 is no multiple of 8 or 16, so JPEG blocks reach past the right and lower edges. As
    // 16 x 16 tiles below it needs 3 x 2, with 5 columns and 13 rows used in the last one.
    const Bytes big = photo(37, 29, 3);
    out.push_back({"jpeg baseline", makeJpeg({.width = 37, .height = 29, .pixels = big})});
    out.push_back({"jpeg progressive", makeJpeg({.width = 37, .height = 29, .pixels = big, .progressive = true})});
    out.push_back(
        {"jpeg grey", makeJpeg({.width = 13, .height = 11, .colour = JpegColour::Grey, .pixels = photo(13, 11, 1)})});
    out.push_back({"jpeg cmyk",
                   makeJpeg({.width = 13, .height = 11, .colour = JpegColour::AdobeCmyk, .pixels = photo(13, 11, 4)})});

    const Bytes bgra = photo(9, 7, 4);
    out.push_back({"webp lossy", makeWebp({.width = 9, .height = 7, .bgra = bgra})});
    out.push_back(
        {"webp lossless alpha", makeWebp({.width = 9, .height = 7, .bgra = bgra, .alpha = true, .lossless = true})});

    // Five rows in strips of two: the last strip holds a single row.
    out.push_back({"tiff strips", makeTiff({.pages = {{.width = 7, .height = 5, .rowsPerStrip = 2, .rows = rgb}}})});
    out.push_back({"tiff tiles", makeTiff({.pages = {{.width = 37, .height = 29, .tileSize = 16, .rows = big}}})});
    // Eleven pixels of one bit take two bytes a row, with the low five bits of the second unused.
    const TiffPage grey1{.width = 11, .height = 3, .samples = 1, .bits = 1, .photometric = 1,
                         .rows = {0xA0, 0x20, 0x5F, 0xE0, 0x0F, 0x40}};
    out.push_back({"tiff grey 1 bit", makeTiff({.pages = {grey1}})});
    // The 5 x 9 single-channel photo serves as three 5 x 3 planes, one after the other.
    out.push_back({"tiff separate planes",
                   makeTiff({.pages = {{.width = 5, .height = 3, .planar = 2, .rows = photo(5, 9, 1)}}})});
    // The second page has its own size and reaches the comparison through morePages.
    out.push_back({"tiff two pages", makeTiff({.pages = {{.width = 7, .height = 5, .rows = rgb},
                                                         {.width = 5, .height = 3, .rows = photo(5, 3, 3)}}})});
    return out;
}

TEST(KeptRaster, ReadersGiveTheBytesOfAFreshRaster)
{
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        // Without this the test could pass while no picture was ever made in kept memory, and
        // equal results would prove nothing.
        EXPECT_GT(checkDamaged(sample.file), 0);
    }
}

TEST(KeptRaster, BmpSuiteGivesTheBytesOfAFreshRaster)
{
    const std::filesystem::path suite{TOMAREL_SUITE_DIR};
    if (!std::filesystem::exists(suite))
        GTEST_SKIP() << "BMP suite not found at " << suite << " (set TOMAREL_TEST_DATA_DIR)";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(suite)) {
        if (entry.path().extension() != ".bmp")
            continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const Decoded fresh = decode(file);
        bool inKept = false;
        // These files are used as they are, and some may fail, so the kept size comes from each
        // file's own fresh decoding.
        const Decoded reused = decodeInKept(file, std::max<std::size_t>(firstRasterBytes(fresh), 4), inKept);
        EXPECT_TRUE(reused == fresh) << "fresh: " << fresh.failure << "; kept: " << reused.failure;
        if (fresh.failure.empty() && !fresh.bytes.empty()) {
            EXPECT_TRUE(inKept);
        }
        ++files;
    }
    // A suite folder that exists but holds no .bmp file fails here instead of passing without a
    // check.
    EXPECT_GT(files, 0);
}

} // namespace
