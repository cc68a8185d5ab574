// The PNG, JPEG, WebP and TIFF readers against files the libraries made, our writers through them
// again, and hostile files refused.
#include "errors.h"
#include "imageio.h"
#include "jpegcodec.h"
#include "metadata.h"
#include "testpictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace testpictures;

// The picture's pixels as r g b (a) bytes, alpha from the plane or 255.
Bytes rgbaOf(const Picture& picture)
{
    // The bitmap stores three bytes a pixel in the order blue, green, red, so p[2] comes first
    // here. The alpha plane is a separate array of one byte a pixel without row padding, indexed y
    // * width + x. An empty plane means the picture has no alpha, and 255 is filled in, so opaque
    // pictures can be compared with the same four-byte expectations.
    Bytes out;
    const TBitmap& b = picture.bitmap;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const std::uint8_t* p = b.ScanLine(y) + 3 * x;
            out.insert(out.end(), {p[2], p[1], p[0]});
            out.push_back(picture.alpha.empty() ? std::uint8_t{255}
                                                : picture.alpha[static_cast<std::size_t>(y * b.Width() + x)]);
        }
    return out;
}


// Gives expected pixels for sources without alpha. The size must be a multiple of three, since
// each step reads i, i + 1 and i + 2.
Bytes rgbaFromRgb(const Bytes& rgb)
{
    Bytes out;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return out;
}

// 16-bit samples as the libraries take them: in host order.
Bytes host16(const Bytes& samples8, std::uint8_t low)
{
    Bytes out;
    for (std::uint8_t s : samples8) {
        // The sample becomes the high byte and low fills the rest: 0x12 with low 0xFF gives
        // 0x12FF, stored as FF 12. The low byte goes first, so the result is host order on a
        // little-endian machine only.
        const std::uint16_t v = static_cast<std::uint16_t>(s << 8 | low);
        out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
    return out;
}

// --- PNG: every colour type and depth ---

struct PngCase {
    // Added to each failed expectation, as the cases share one loop and the line of the assertion
    // alone would not tell which one broke.
    const char* name;
    PngRecipe recipe;
    Bytes expected; // r g b a per pixel
};

// Builds one recipe and its expected pixels per case, all 5 x 3. Five pixels do not fill whole
// bytes at 1, 2 or 4 bits, so every packed row ends in padding bits that the reader has to skip.
// The expected values are written out or computed here, never taken from the reader.
std::vector<PngCase> pngCases()
{
    std::vector<PngCase> cases;
    const Bytes rgb = photo(5, 3, 3);
    const Bytes rgba = photo(5, 3, 4);
    // Fifteen samples, one for each pixel, with both ends of the range and close neighbours, so a
    // rounding or scaling slip of one step shows.
    const Bytes grey = {0, 17, 128, 200, 255, 1, 2, 3, 4, 5, 250, 251, 252, 253, 254};
    Bytes greyRgba;
    for (std::uint8_t g : grey)
        greyRgba.insert(greyRgba.end(), {g, g, g, 255});
    cases.push_back({"rgb8", {.width = 5, .height = 3, .colorType = 2, .bitDepth = 8, .rows = rgb}, rgbaFromRgb(rgb)});
    cases.push_back({"rgba8", {.width = 5, .height = 3, .colorType = 6, .bitDepth = 8, .rows = rgba}, rgba});
    // Same rows and same expectation as the case before: interlacing changes the order in the
    // file, not the picture.
    cases.push_back({"interlaced rgba8", {.width = 5, .height = 3, .colorType = 6, .bitDepth = 8, .interlaced = true, .rows = rgba}, rgba});
    cases.push_back({"grey8", {.width = 5, .height = 3, .colorType = 0, .bitDepth = 8, .rows = grey}, greyRgba});
    // 16 bits: the high byte is kept, whatever the low byte.
    cases.push_back({"rgb16", {.width = 5, .height = 3, .colorType = 2, .bitDepth = 16, .rows = host16(rgb, 0xFF)}, rgbaFromRgb(rgb)});
    cases.push_back({"grey16", {.width = 5, .height = 3, .colorType = 0, .bitDepth = 16, .rows = host16(grey, 0x80)}, greyRgba});
    {
        Bytes ga;
        Bytes expected;
        for (std::size_t i = 0; i < grey.size(); ++i) {
            // The alpha runs 0, 17, 34 up to 14 * 17 = 238, so each pixel has its own value and a
            // shifted or swapped channel cannot pass.
            ga.insert(ga.end(), {grey[i], static_cast<std::uint8_t>(i * 17)});
            expected.insert(expected.end(), {grey[i], grey[i], grey[i], static_cast<std::uint8_t>(i * 17)});
        }
        cases.push_back({"grey+alpha8", {.width = 5, .height = 3, .colorType = 4, .bitDepth = 8, .rows = ga}, expected});
    }
    {
        // 1-bit grey, rows padded to a byte: 10110 / 01001 / 11111.
        const Bytes rows = {0b10110000, 0b01001000, 0b11111000};
        Bytes expected;
        // The fifteen pixels without the padding. A set bit is white because grey 1-bit samples
        // scale to the full range, 0 to 0 and 1 to 255.
        for (int bit : {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1}) {
            const std::uint8_t v = bit != 0 ? 255 : 0;
            expected.insert(expected.end(), {v, v, v, 255});
        }
        cases.push_back({"grey1", {.width = 5, .height = 3, .colorType = 0, .bitDepth = 1, .rows = rows}, expected});
    }
    {
        // 2-bit grey: 0 1 2 3 0 scales to 0 85 170 255 0; 4-bit: 0 5 10 15 scales by 17.
        const Bytes rows2 = {0b00011011, 0b00000000, 0b11100100, 0b11000000, 0b01010101, 0b01000000};
        Bytes expected2;
        for (int v : {0, 1, 2, 3, 0, 3, 2, 1, 0, 3, 1, 1, 1, 1, 1})
            expected2.insert(expected2.end(), {static_cast<std::uint8_t>(v * 85), static_cast<std::uint8_t>(v * 85),
                                               static_cast<std::uint8_t>(v * 85), 255});
        cases.push_back({"grey2", {.width = 5, .height = 3, .colorType = 0, .bitDepth = 2, .rows = rows2}, expected2});
        // Five nibbles take three bytes a row, and the last nibble is padding: 05 AF 30 reads 0 5
        // 10 15 3.
        const Bytes rows4 = {0x05, 0xAF, 0x30, 0x12, 0x34, 0x50, 0xFE, 0xDC, 0xB0};
        Bytes expected4;
        for (int v : {0, 5, 10, 15, 3, 1, 2, 3, 4, 5, 15, 14, 13, 12, 11})
            expected4.insert(expected4.end(), {static_cast<std::uint8_t>(v * 17), static_cast<std::uint8_t>(v * 17),
                                               static_cast<std::uint8_t>(v * 17), 255});
        cases.push_back({"grey4", {.width = 5, .height = 3, .colorType = 0, .bitDepth = 4, .rows = rows4}, expected4});
    }
    {
        // Palette of 4 at 2 bits, with tRNS for the first three entries (the fourth opaque).
        const Bytes palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 200, 210, 220};
        const Bytes alpha = {0, 128, 255};
        const Bytes rows = {0b00011011, 0b00000000, 0b11100100, 0b11000000, 0b01010101, 0b01000000};
        Bytes opaque;
        Bytes transparent;
        for (int i : {0, 1, 2, 3, 0, 3, 2, 1, 0, 3, 1, 1, 1, 1, 1}) {
            // Each palette entry is three bytes, so index 2 starts at byte 6 and gives 70 80 90.
            const auto e = static_cast<std::size_t>(i);
            opaque.insert(opaque.end(), {palette[3 * e], palette[3 * e + 1], palette[3 * e + 2], 255});
            // The transparency list may be shorter than the palette. Index 3 has no entry in it
            // and counts as opaque, and the test also keeps the lookup from running past the three
            // values.
            transparent.insert(transparent.end(),
                               {palette[3 * e], palette[3 * e + 1], palette[3 * e + 2], e < 3 ? alpha[e] : std::uint8_t{255}});
        }
        // The same palette and rows without transparency, which must produce an empty alpha plane
        // and not one full of 255.
        cases.push_back({"palette2", {.width = 5, .height = 3, .colorType = 3, .bitDepth = 2, .rows = rows, .palette = palette}, opaque});
        cases.push_back({"palette2+tRNS",
                         {.width = 5, .height = 3, .colorType = 3, .bitDepth = 2, .rows = rows, .palette = palette, .trnsPalette = alpha},
                         transparent});
    }
    {
        // A tRNS key colour in an RGB picture: that colour transparent, every other opaque.
        Bytes rows = rgb;
        // The first pixel is set to the key colour. The expectation makes just that pixel
        // transparent, so it holds only while no other pixel of the picture is 1 2 3.
        rows[0] = 1, rows[1] = 2, rows[2] = 3;
        Bytes expected = rgbaFromRgb(rows);
        // Byte 3 is the alpha of the first pixel.
        expected[3] = 0;
        cases.push_back({"rgb8+tRNS key",
                         {.width = 5, .height = 3, .colorType = 2, .bitDepth = 8, .rows = rows, .trnsKey = true, .keyRed = 1, .keyGreen = 2, .keyBlue = 3},
                         expected});
    }
    return cases;
}

// Checks each case twice: once as read from the library's file, and once after our writer has
// written it and the reader has read that back. Both are held against the same expected bytes, so
// an error the writer and reader share cannot hide.
TEST(PngCodec, EveryColourTypeBecomesColourWithItsAlpha)
{
    for (const PngCase& c : pngCases()) {
        const Picture picture = readPicture(makePng(c.recipe));
        EXPECT_EQ(picture.format, ImageFormat::Png) << c.name;
        EXPECT_EQ(picture.bitmap.PixelFormat(), pf24bit) << c.name;
        EXPECT_EQ(rgbaOf(picture), c.expected) << c.name;
        // Colour types 4 and 6 carry an alpha channel, and the other types gain alpha only through
        // tRNS, as a list for the palette or as a key colour. The plane must be empty in all
        // remaining cases, because rgbaOf alone cannot tell an empty plane from an opaque one.
        const bool hasAlpha = c.recipe.colorType == 4 || c.recipe.colorType == 6 || !c.recipe.trnsPalette.empty() || c.recipe.trnsKey;
        EXPECT_EQ(picture.alpha.empty(), !hasAlpha) << c.name;
        // Our writer gives the same colour and alpha back.
        EXPECT_EQ(rgbaOf(readPicture(writePicture(picture, ImageFormat::Png))), c.expected) << c.name;
    }
}

// Fills every kind of metadata the PNG recipe takes, checks each field after reading, then writes
// the picture and compares the whole metadata at once.
TEST(PngCodec, MetadataIsReadAndWrittenBackByteForByte)
{
    PngRecipe recipe{.width = 4, .height = 2, .colorType = 2, .bitDepth = 8, .rows = photo(4, 2, 3)};
    recipe.icc = iccProfile("RGB ", 3000);
    recipe.exif = exifWithOrientation(6);
    recipe.phys = true;
    // The two resolutions differ so that exchanging the axes would show.
    recipe.ppuX = 3780, recipe.ppuY = 2835;
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>テスト</x:xmpmeta>";
    // The third entry holds the XMP packet under its reserved keyword. It must arrive in the xmp
    // field and be absent from the text list below, or it would be written twice. The non-ASCII
    // text checks that UTF-8 passes unchanged.
    recipe.text = {{"Title", "A lake", false}, {"Comment", "ça va", true}, {"XML:com.adobe.xmp", xmp, true}};
    const Picture picture = readPicture(makePng(recipe));
    const Metadata& m = picture.metadata;
    EXPECT_EQ(m.icc, recipe.icc);
    EXPECT_EQ(m.exif, recipe.exif);
    EXPECT_EQ(m.orientation, 6);
    EXPECT_EQ(std::string(m.xmp.begin(), m.xmp.end()), xmp);
    // Ends the test here if the resolution is missing, since the next line dereferences it.
    ASSERT_TRUE(m.resolution);
    EXPECT_EQ(*m.resolution, (Resolution{3780, 2835, ResolutionUnit::Metre}));
    EXPECT_EQ(m.text, (std::vector<TextEntry>{{"Title", "A lake", false}, {"Comment", "ça va", true}}));
    EXPECT_EQ(readPicture(writePicture(picture, ImageFormat::Png)).metadata, m);
}

// --- JPEG ---

TEST(JpegCodec, QualityIsEstimatedFromTheTables)
{
    const Bytes rgb = photo(16, 16, 3);
    // Covers both branches of libjpeg's scaling, 5000 / q below 50 and 200 - 2q from there on, and
    // both ends, where it clamps: at 100 each table entry becomes 1, and at 1 the large entries
    // are held at 255. The estimate has to be exact, not near.
    for (int quality : {1, 10, 35, 50, 75, 90, 95, 99, 100}) {
        const Picture picture = readPicture(makeJpeg({.width = 16, .height = 16, .pixels = rgb, .quality = quality}));
        EXPECT_EQ(picture.source.quality, quality);
        EXPECT_FALSE(picture.source.lossless);
        // And written again at that estimate.
        EXPECT_EQ(readPicture(writePicture(picture, ImageFormat::Jpeg)).source.quality, quality);
    }
}

// For each chroma layout, checks that the factors are read, that the colours stay close, and that
// the writer uses the same factors again. The case 1 x 2 is the rare one, and shows up any place
// where the two factors are exchanged.
TEST(JpegCodec, SamplingIsKeptAndRgbComesBackClose)
{
    const Bytes rgb = photo(64, 48, 3);
    for (const auto& [h, v] : {std::pair{1, 1}, {2, 1}, {2, 2}, {1, 2}}) {
        const Picture picture = readPicture(makeJpeg({.width = 64, .height = 48, .pixels = rgb, .quality = 95, .hSampling = h, .vSampling = v}));
        EXPECT_EQ(picture.source.hSampling, h);
        EXPECT_EQ(picture.source.vSampling, v);
        // The bound is loose because the loss includes the halved chroma resolution as well as the
        // quantisation.
        EXPECT_GE(psnr(rgbaOf(picture), rgbaFromRgb(rgb)), 30.0);
        const Picture again = readPicture(writePicture(picture, ImageFormat::Jpeg));
        EXPECT_EQ(again.source.hSampling, h);
        EXPECT_EQ(again.source.vSampling, v);
        // Compared with the first decoded picture, not the source. Coding again with the same
        // quality and sampling adds little loss, so the bound is tighter than the one above.
        EXPECT_GE(psnr(rgbaOf(again), rgbaOf(picture)), 38.0);
    }
}

// Both variants change only how the quantised coefficients are ordered or packed, not their
// values. The decoded pixels must therefore equal the baseline ones exactly, with no tolerance.
TEST(JpegCodec, ProgressiveAndArithmeticFilesDecodeLikeBaseline)
{
    const Bytes rgb = photo(40, 24, 3);
    const JpegRecipe base{.width = 40, .height = 24, .pixels = rgb, .quality = 80};
    const Bytes baseline = bgrOf(readPicture(makeJpeg(base)).bitmap);
    // Copied from the base recipe so that a single setting differs from the reference.
    JpegRecipe progressive = base;
    progressive.progressive = true;
    EXPECT_EQ(bgrOf(readPicture(makeJpeg(progressive)).bitmap), baseline);
    JpegRecipe arithmetic = base;
    arithmetic.arithmetic = true;
    EXPECT_EQ(bgrOf(readPicture(makeJpeg(arithmetic)).bitmap), baseline);
}

TEST(JpegCodec, GreyAndCmykBecomeRgbByThePlainFormula)
{
    // Flat 8x8 blocks at quality 100 come back within a step of what was stored.
    const auto near = [](const Bytes& got, const Bytes& want) {
        // The sizes must agree before the loop indexes both arrays. An ASSERT inside a lambda
        // leaves only the lambda, so the checks after a failed one still run.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_LE(std::abs(got[i] - want[i]), 2) << "at byte " << i;
    };
    const Bytes grey(8 * 8, 77);
    near(rgbaOf(readPicture(makeJpeg({.width = 8, .height = 8, .colour = JpegColour::Grey, .pixels = grey, .quality = 100}))),
         rgbaFromRgb(Bytes(8 * 8 * 3, 77)));

    // With k = 60 the factor is 195 / 255. Ink 20 gives 235 * 195 / 255 = 179.7, so 180, and inks
    // 100 and 200 give 119 and 42. No colour profile takes part.
    const std::uint8_t c = 20, m = 100, y = 200, k = 60;
    const auto channel = [&](int ink) { return static_cast<std::uint8_t>(std::lround((255 - ink) * (255 - k) / 255.0)); };
    Bytes expected;
    for (int i = 0; i < 64; ++i)
        expected.insert(expected.end(), {channel(c), channel(m), channel(y), 255});
    Bytes plain;
    Bytes inverted;
    for (int i = 0; i < 64; ++i) {
        plain.insert(plain.end(), {c, m, y, k});
        // Adobe's CMYK files store 255 minus the ink. The reader has to tell the two kinds apart,
        // because both must end in the same expected colours: taking one for the other would give
        // a plausible but wrong picture.
        inverted.insert(inverted.end(), {static_cast<std::uint8_t>(255 - c), static_cast<std::uint8_t>(255 - m),
                                         static_cast<std::uint8_t>(255 - y), static_cast<std::uint8_t>(255 - k)});
    }
    near(rgbaOf(readPicture(makeJpeg({.width = 8, .height = 8, .colour = JpegColour::Cmyk, .pixels = plain, .quality = 100}))), expected);
    near(rgbaOf(readPicture(makeJpeg({.width = 8, .height = 8, .colour = JpegColour::AdobeCmyk, .pixels = inverted, .quality = 100}))),
         expected);
}

// Sends the profile, EXIF, XMP and density through the reader and then through the writer. The
// JPEG markers are limited to about 64 KB each, so the profile of this size also tests joining the
// pieces when reading and splitting them when writing.
TEST(JpegCodec, MarkersAndDensityTravel)
{
    JpegRecipe recipe{.width = 16, .height = 8, .pixels = photo(16, 8, 3)};
    recipe.icc = iccProfile("RGB ", 70000); // more than one APP2 marker
    recipe.exif = exifWithOrientation(8);
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    recipe.xmp.assign(xmp.begin(), xmp.end());
    // Unit 1 is dots per inch in JFIF. The two densities differ so that exchanged axes would show.
    recipe.densityUnit = 1, recipe.xDensity = 300, recipe.yDensity = 150;
    const Picture picture = readPicture(makeJpeg(recipe));
    const Metadata& m = picture.metadata;
    EXPECT_EQ(m.icc, recipe.icc);
    EXPECT_EQ(m.exif, recipe.exif);
    EXPECT_EQ(m.orientation, 8);
    EXPECT_EQ(m.xmp, recipe.xmp);
    EXPECT_EQ(m.resolution, (Resolution{300, 150, ResolutionUnit::Inch}));
    EXPECT_EQ(readPicture(writePicture(picture, ImageFormat::Jpeg)).metadata, m);
}

// The estimate must stay within 1 to 100 for tables that match no standard scaling, and must work
// with one table only.
TEST(JpegCodec, QualityEstimateOfTablesNoEncoderMade)
{
    std::uint16_t flat[64];
    // All steps of 1 are what quality 100 gives, and the missing second table must not be read.
    std::fill(std::begin(flat), std::end(flat), 1);
    EXPECT_EQ(estimateJpegQuality(flat, nullptr), 100);
    // All steps of 255 are coarser than any scaling of the standard tables, so the estimate must
    // stop at its lowest value.
    std::fill(std::begin(flat), std::end(flat), 255);
    EXPECT_EQ(estimateJpegQuality(flat, flat), 1);
}

// --- TIFF ---

struct TiffCase {
    const char* name;
    TiffPage page;
    Bytes expected; // r g b a
};

// Builds the TIFF layouts from one 37 x 21 picture. These sizes are multiples of neither 4, 8 nor
// 16, so the last strip is short, edge tiles are partly filled and packed rows end in padding.
// Most of the layouts share their expected pixels, as only the storage differs.
std::vector<TiffCase> tiffCases()
{
    std::vector<TiffCase> cases;
    const Bytes rgb = photo(37, 21, 3);
    const Bytes rgba = photo(37, 21, 4);
    const Bytes expectedRgb = rgbaFromRgb(rgb);
    const TiffPage base{.width = 37, .height = 21, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB};
    // The page is taken by value, so each case changes its own copy and the shared base stays as
    // it was.
    const auto with = [&](TiffPage page, auto&& change) {
        change(page);
        return page;
    };
    // Four rows a strip make five full strips and a sixth of one row.
    cases.push_back({"rgb8", with(base, [&](TiffPage& p) { p.rows = rgb; p.rowsPerStrip = 4; }), expectedRgb});
    cases.push_back({"rgb8 lzw", with(base, [&](TiffPage& p) { p.rows = rgb; p.compression = COMPRESSION_LZW; }), expectedRgb});
    // Tiles of 16 cover the picture three across and two down, 48 x 32 in all. The part beyond 37
    // x 21 must not reach the bitmap.
    cases.push_back({"rgb8 deflate tiled", with(base, [&](TiffPage& p) { p.rows = rgb; p.compression = COMPRESSION_ADOBE_DEFLATE; p.tileSize = 16; }), expectedRgb});
    cases.push_back({"rgb8 packbits", with(base, [&](TiffPage& p) { p.rows = rgb; p.compression = COMPRESSION_PACKBITS; }), expectedRgb});
    cases.push_back({"rgb16", with(base, [&](TiffPage& p) { p.rows = host16(rgb, 0x7F); p.bits = 16; }), expectedRgb});
    cases.push_back({"rgba8 unassociated", with(base, [&](TiffPage& p) { p.rows = rgba; p.samples = 4; p.extraSample = EXTRASAMPLE_UNASSALPHA; }), rgba});
    // The stored bytes are expected back unchanged: associated alpha is not divided out of the
    // colours, only noted in the source information, so the writer can mark the file the same way.
    cases.push_back({"rgba8 associated", with(base, [&](TiffPage& p) { p.rows = rgba; p.samples = 4; p.extraSample = EXTRASAMPLE_ASSOCALPHA; }), rgba});
    {
        // Separate planes go through libtiff's general path.
        Bytes planes;
        // Collects all reds, then all greens, then all blues, by starting at c and stepping three
        // bytes.
        for (int c = 0; c < 3; ++c)
            for (std::size_t i = static_cast<std::size_t>(c); i < rgb.size(); i += 3)
                planes.push_back(rgb[i]);
        cases.push_back({"rgb8 planar", with(base, [&](TiffPage& p) { p.rows = planes; p.planar = PLANARCONFIG_SEPARATE; }), expectedRgb});
    }
    Bytes grey(37 * 21);
    Bytes greyExpected;
    Bytes whiteExpected;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        // Wraps past 255 on purpose of range: the 777 pixels run through the whole byte range, 85
        // giving 255 and 86 giving 2.
        grey[i] = static_cast<std::uint8_t>(i * 3);
        greyExpected.insert(greyExpected.end(), {grey[i], grey[i], grey[i], 255});
        // The same stored samples with the opposite meaning: 0 is white here, so stored 30 must
        // read as 225.
        const auto w = static_cast<std::uint8_t>(255 - grey[i]);
        whiteExpected.insert(whiteExpected.end(), {w, w, w, 255});
    }
    const TiffPage greyBase{.width = 37, .height = 21, .samples = 1, .bits = 8, .photometric = PHOTOMETRIC_MINISBLACK, .rows = grey};
    cases.push_back({"grey8", greyBase, greyExpected});
    cases.push_back({"white is zero", with(greyBase, [](TiffPage& p) { p.photometric = PHOTOMETRIC_MINISWHITE; }), whiteExpected});
    cases.push_back({"grey16", with(greyBase, [&](TiffPage& p) { p.bits = 16; p.rows = host16(grey, 0xFF); }), greyExpected});
    {
        // 1-bit and 4-bit palette rows of width 37 (padded to whole bytes per row).
        Bytes bits;
        Bytes bitsExpected;
        Bytes nibbles;
        Bytes paletteExpected;
        // A TIFF colour map holds all reds, then all greens, then all blues, in 16 bits each, so
        // with 16 entries the green of index i is at 16 + i and its blue at 32 + i.
        std::vector<std::uint16_t> colormap(3 * 16);
        for (std::size_t i = 0; i < 16; ++i) {
            // The high byte is what the reader keeps. Index 3 has red 12000, green 53535 and blue
            // 771, which become 46, 209 and 3. The largest product, 15 * 4000 = 60000, still fits
            // 16 bits.
            colormap[i] = static_cast<std::uint16_t>(i * 4000);
            colormap[16 + i] = static_cast<std::uint16_t>(65535 - i * 4000);
            colormap[32 + i] = static_cast<std::uint16_t>(i * 257);
        }
        for (std::uint32_t y = 0; y < 21; ++y) {
            std::uint8_t byte = 0;
            for (std::uint32_t x = 0; x < 37; ++x) {
                const bool on = (x * 7 + y) % 3 == 0;
                // The leftmost pixel is the highest bit: x = 0 sets 0x80 and x = 7 sets 0x01.
                byte = static_cast<std::uint8_t>(byte | (on ? 0x80 >> (x % 8) : 0));
                // A byte is finished after eight pixels or at the last column. Each row of 37 thus
                // gives four full bytes and a fifth with five used bits, and the next row starts
                // on a new byte.
                if (x % 8 == 7 || x == 36) {
                    bits.push_back(byte);
                    byte = 0;
                }
                const std::uint8_t v = on ? 255 : 0;
                bitsExpected.insert(bitsExpected.end(), {v, v, v, 255});
            }
            for (std::uint32_t x = 0; x < 37; x += 2) {
                const auto a = static_cast<std::uint8_t>((x + y) % 16);
                const auto b = static_cast<std::uint8_t>((x + 1 + y) % 16);
                // Two pixels a byte, the left one in the high nibble. In the last step x is 36,
                // there is no right pixel, and the low nibble is zero padding, so a row takes 19
                // bytes.
                nibbles.push_back(static_cast<std::uint8_t>(a << 4 | (x + 1 < 37 ? b : 0)));
                for (std::uint8_t index : {a, b}) {
                    // Leaves out the padding pixel. After the last real pixel of row 0 there are
                    // 37 pixels: 37 % 37 is 0 and 37 / 37 is 1, above y, so the second index is
                    // dropped. At the start of row y the quotient equals y and the pixel is added.
                    if (paletteExpected.size() / 4 % 37 == 0 && paletteExpected.size() / 4 / 37 > y)
                        break;
                    paletteExpected.insert(paletteExpected.end(),
                                           {static_cast<std::uint8_t>(colormap[index] >> 8), static_cast<std::uint8_t>(colormap[16 + index] >> 8),
                                            static_cast<std::uint8_t>(colormap[32 + index] >> 8), 255});
                }
            }
        }
        cases.push_back({"bilevel", with(greyBase, [&](TiffPage& p) { p.bits = 1; p.rows = bits; }), bitsExpected});
        cases.push_back({"palette4", with(greyBase, [&](TiffPage& p) { p.bits = 4; p.photometric = PHOTOMETRIC_PALETTE; p.rows = nibbles; p.colormap = colormap; }),
                         paletteExpected});
    }
    {
        Bytes cmyk;
        Bytes expected;
        for (std::size_t i = 0; i < 37 * 21; ++i) {
            // The inks wrap at 256 at different speeds, so the case covers many combinations of
            // ink and black, not one flat colour.
            const auto c = static_cast<std::uint8_t>(i), m = static_cast<std::uint8_t>(i * 3), y = static_cast<std::uint8_t>(255 - i),
                       k = static_cast<std::uint8_t>(i * 7);
            cmyk.insert(cmyk.end(), {c, m, y, k});
            // The same plain formula as in the JPEG test, rounded to the nearest. No tolerance is
            // given here, so the reader's rounding must match exactly.
            const auto channel = [&](int ink) { return static_cast<std::uint8_t>(std::lround((255 - ink) * (255 - k) / 255.0)); };
            expected.insert(expected.end(), {channel(c), channel(m), channel(y), 255});
        }
        cases.push_back({"cmyk8", with(base, [&](TiffPage& p) { p.samples = 4; p.photometric = PHOTOMETRIC_SEPARATED; p.rows = cmyk; }), expected});
    }
    return cases;
}

// Reads every layout, checks the pixels and what was noted about the source, then repeats the
// check on our own file. The source information is what the writer follows, so a wrong value there
// would only show in the second half.
TEST(TiffCodec, EveryLayoutBecomesColourWithItsAlpha)
{
    for (const TiffCase& c : tiffCases()) {
        const Picture picture = readPicture(makeTiff({.pages = {c.page}}));
        EXPECT_EQ(picture.format, ImageFormat::Tiff) << c.name;
        EXPECT_EQ(rgbaOf(picture), c.expected) << c.name;
        EXPECT_EQ(picture.source.compression, c.page.compression) << c.name;
        EXPECT_EQ(picture.source.associatedAlpha, c.page.extraSample == EXTRASAMPLE_ASSOCALPHA) << c.name;
        const Picture again = readPicture(writePicture(picture, ImageFormat::Tiff));
        EXPECT_EQ(rgbaOf(again), c.expected) << c.name;
        EXPECT_EQ(again.source.associatedAlpha, picture.source.associatedAlpha) << c.name;
        // The conditional is the expected value, as it binds more loosely than the comparisons. No
        // compression, LZW and PackBits are kept, and anything else is expected to be written as
        // Adobe deflate.
        EXPECT_EQ(again.source.compression, c.page.compression == COMPRESSION_NONE || c.page.compression == COMPRESSION_LZW ||
                                                    c.page.compression == COMPRESSION_PACKBITS
                                                ? c.page.compression
                                                : COMPRESSION_ADOBE_DEFLATE)
            << c.name;
    }
}

TEST(TiffCodec, PagesMetadataAndOrientation)
{
    TiffRecipe recipe;
    for (std::uint32_t p = 0; p < 3; ++p)
        recipe.pages.push_back({.width = 6 + p, .height = 4, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB, .rows = photo(6 + p, 4, 3, p)});
    recipe.icc = iccProfile("RGB ");
    const std::string xmp = "<x:xmpmeta/>";
    recipe.xmp.assign(xmp.begin(), xmp.end());
    recipe.xResolution = 300, recipe.yResolution = 600, recipe.resolutionUnit = RESUNIT_INCH;
    // This orientation turns the picture by a quarter, yet the width read below is still 6: the
    // tag is reported and the pixels are left as stored.
    recipe.orientation = ORIENTATION_RIGHTTOP;
    const Bytes file = makeTiff(recipe);

    const Picture first = readPicture(file);
    // The count covers all pages in the file although only the first one is decoded by default.
    EXPECT_EQ(first.source.pages, 3u);
    EXPECT_TRUE(first.morePages.empty());
    EXPECT_EQ(first.bitmap.Width(), 6);
    EXPECT_EQ(first.metadata.icc, recipe.icc);
    EXPECT_EQ(first.metadata.xmp, recipe.xmp);
    EXPECT_EQ(first.metadata.orientation, ORIENTATION_RIGHTTOP);
    EXPECT_EQ(first.metadata.resolution, (Resolution{300, 600, ResolutionUnit::Inch}));

    const Picture all = readPicture(file, ReadOptions{true});
    // morePages leaves out the first page, so three pages give two entries, and entry 1 is the
    // third page with a width of 6 + 2 = 8. The size is asserted because the following lines index
    // it.
    ASSERT_EQ(all.morePages.size(), 2u);
    EXPECT_EQ(all.morePages[1].bitmap.Width(), 8);
    // The picture is made from the bitmap alone and has no alpha plane, so rgbaOf fills in 255.
    EXPECT_EQ(rgbaOf(Picture{all.morePages[1].bitmap}), rgbaFromRgb(photo(8, 4, 3, 2)));
    const Picture again = readPicture(writePicture(all, ImageFormat::Tiff), ReadOptions{true});
    EXPECT_EQ(again.source.pages, 3u);
    EXPECT_EQ(again.metadata, all.metadata);
    for (std::size_t p = 0; p < 2; ++p)
        EXPECT_EQ(bgrOf(again.morePages[p].bitmap), bgrOf(all.morePages[p].bitmap));
}

// --- WebP ---

TEST(WebpCodec, LosslessWithAlphaComesBackExactly)
{
    const Bytes rgba = photo(23, 11, 4);
    Bytes bgra = rgba;
    // Exchanges red and blue, as the recipe takes blue first while the expectation is in red,
    // green, blue order.
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    WebpRecipe recipe{.width = 23, .height = 11, .bgra = bgra, .alpha = true, .lossless = true};
    recipe.icc = iccProfile("RGB ");
    recipe.exif = exifWithOrientation(3);
    recipe.xmp = {'<', 'x', '/', '>'};
    const Picture picture = readPicture(makeWebp(recipe));
    // The writer has to know this to stay lossless. Without it the second pass would lose
    // exactness.
    EXPECT_TRUE(picture.source.lossless);
    // Compares all four channels exactly, so a colour altered beneath a transparent pixel would
    // count as an error too.
    EXPECT_EQ(rgbaOf(picture), rgba);
    EXPECT_EQ(picture.metadata.icc, recipe.icc);
    EXPECT_EQ(picture.metadata.exif, recipe.exif);
    EXPECT_EQ(picture.metadata.orientation, 3);
    EXPECT_EQ(picture.metadata.xmp, recipe.xmp);
    const Picture again = readPicture(writePicture(picture, ImageFormat::Webp));
    EXPECT_TRUE(again.source.lossless);
    EXPECT_EQ(rgbaOf(again), rgba);
    EXPECT_EQ(again.metadata, picture.metadata);
}

TEST(WebpCodec, LossyStaysLossyAndClose)
{
    const Bytes rgb = photo(64, 40, 3);
    Bytes bgra;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        bgra.insert(bgra.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 255});
    const Picture picture = readPicture(makeWebp({.width = 64, .height = 40, .bgra = bgra, .quality = 95}));
    EXPECT_FALSE(picture.source.lossless);
    // The recipe declares no alpha although its bytes carry 255 there, so no plane may be made.
    EXPECT_TRUE(picture.alpha.empty());
    EXPECT_GE(psnr(rgbaOf(picture), rgbaFromRgb(rgb)), 30.0);
    const Picture again = readPicture(writePicture(picture, ImageFormat::Webp));
    EXPECT_FALSE(again.source.lossless);
    // Measured against the first decoded picture, so it bounds only what our own writer adds.
    EXPECT_GE(psnr(rgbaOf(again), rgbaOf(picture)), 38.0);
}

// --- hostile and damaged files ---

Bytes patched(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values)
{
    // Overwrites in place and keeps the length, so offsets found earlier stay valid. at() throws
    // if a patch runs past the end, instead of damaging memory.
    for (std::uint8_t v : values)
        bytes.at(at++) = v;
    return bytes;
}

Bytes truncated(Bytes bytes, std::size_t keep)
{
    // keep must not exceed the size, as resize would then append zeros instead of cutting.
    bytes.resize(keep);
    return bytes;
}

// A PNG chunk with its CRC.
Bytes pngChunk(const char* type, const Bytes& data);

// Each value stands for one exception type, matched in AreRefusedWithTheirReason. The last branch
// there takes whatever the earlier ones did not, so a new value needs its own branch before it.
enum class Refusal { TooLarge, Damaged, Unsupported, NotAPicture, MetadataTooLarge };

struct HostileCase {
    const char* name;
    Bytes bytes;
    Refusal refusal;
    // Checked as well as the type, so that a file refused for some other reason of the same kind
    // does not pass.
    const char* words; // part of the message
};

// The CRC that PNG uses: it starts from all ones, takes the lowest bit first and is inverted at
// the end.
std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the constant
        // is applied only when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

Bytes pngChunk(const char* type, const Bytes& data)
{
    Bytes out;
    // The length counts the data alone, without type and checksum, and is stored with the highest
    // byte first.
    const auto n = static_cast<std::uint32_t>(data.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n)});
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers the type and the data but not the length, hence the four bytes skipped
    // at the front.
    const std::uint32_t crc = crc32Of(out.data() + 4, out.size() - 4);
    out.insert(out.end(), {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
                           static_cast<std::uint8_t>(crc)});
    return out;
}

// Joins a PNG from chunks with correct checksums around a header that may lie about the size. The
// header claims 8-bit RGB without interlacing. before must be a finished chunk, or empty to add
// nothing, and it stands between IHDR and IDAT, where a profile belongs.
Bytes pngWithHeader(std::uint32_t width, std::uint32_t height, const Bytes& idat, const Bytes& before = {})
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const Bytes ihdr = {static_cast<std::uint8_t>(width >> 24), static_cast<std::uint8_t>(width >> 16), static_cast<std::uint8_t>(width >> 8),
                        static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height >> 24), static_cast<std::uint8_t>(height >> 16),
                        static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height), 8, 2, 0, 0, 0};
    for (const Bytes& chunk : {pngChunk("IHDR", ihdr), before, pngChunk("IDAT", idat), pngChunk("IEND", {})})
        out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// Makes each hostile file from a good one or from a few bytes, with one thing wrong in it, so the
// refusal can be traced to that thing. The list is used both for the reasons and for the silence
// on stderr.
std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;
    const Bytes png = makePng({.width = 32, .height = 32, .colorType = 2, .bitDepth = 8, .rows = photo(32, 32, 3)});
    // At three bytes a pixel this would need 30 GB, while the pixel data is eight bytes. The
    // refusal has to come from the header, before memory is taken.
    cases.push_back({"PNG declaring 100000 x 100000", pngWithHeader(100000, 100000, {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}),
                     Refusal::TooLarge, "TOMAREL_MAX_IMAGE_BYTES"});
    // The closing IEND chunk takes 12 bytes, so cutting 40 also removes the end of the chunk
    // before it.
    cases.push_back({"PNG cut in its pixel data", truncated(png, png.size() - 40), Refusal::Damaged, "PNG"});
    // Offset 29 is the start of the IHDR checksum: 8 bytes of signature, 4 of length, 4 of type
    // and 13 of data.
    cases.push_back({"PNG with a broken header checksum", patched(png, 29, {0xDE, 0xAD}), Refusal::Damaged, "PNG"});
    const Bytes jpeg = makeJpeg({.width = 64, .height = 64, .pixels = photo(64, 64, 3)});
    {
        // SOF0 height and width patched to 65000 x 65000.
        Bytes big = jpeg;
        // Starts after the two bytes of the start marker. From the marker FF C0, the length takes
        // two bytes and the precision one, so the height is at i + 5 and the width at i + 7. FD E8
        // is 65000. The bound keeps i + 8 inside the file.
        for (std::size_t i = 2; i + 8 < big.size(); ++i)
            if (big[i] == 0xFF && big[i + 1] == 0xC0) {
                big[i + 5] = 0xFD, big[i + 6] = 0xE8, big[i + 7] = 0xFD, big[i + 8] = 0xE8;
                break;
            }
        cases.push_back({"JPEG declaring 65000 x 65000", big, Refusal::TooLarge, "TOMAREL_MAX_IMAGE_BYTES"});
    }
    cases.push_back({"JPEG cut short", truncated(jpeg, jpeg.size() / 2), Refusal::Damaged, "Premature end of JPEG file"});
    // These bytes are enough to be recognised as JPEG, so the file counts as damaged and not as
    // something that is no picture.
    cases.push_back({"JPEG of a start marker only", {0xFF, 0xD8, 0xFF}, Refusal::Damaged, "JPEG"});
    // Compressed, so that libtiff does not mend a lying byte count from the picture's size itself.
    const Bytes tiff = makeTiff({.pages = {{.width = 16, .height = 16, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB,
                                            .compression = COMPRESSION_LZW, .rowsPerStrip = 16, .rows = photo(16, 16, 3)}}});
    {
        // The one strip's byte count patched to claim 4 GiB.
        Bytes lying = tiff;
        // Bytes 4 to 7 of the header hold the offset of the first directory, lowest byte first.
        // The top byte is widened before the shift so that it cannot overflow an int.
        const std::uint32_t ifd = static_cast<std::uint32_t>(lying[4] | lying[5] << 8 | lying[6] << 16) |
                                  static_cast<std::uint32_t>(lying[7]) << 24;
        const std::uint16_t entries = static_cast<std::uint16_t>(lying[ifd] | lying[ifd + 1] << 8);
        for (std::uint16_t e = 0; e < entries; ++e) {
            // A directory is a two-byte count followed by entries of 12 bytes: tag, type, count
            // and value. Entry 2 starts at ifd + 26.
            const std::size_t at = ifd + 2 + 12u * e;
            if ((lying[at] | lying[at + 1] << 8) == TIFFTAG_STRIPBYTECOUNTS)
                lying = patched(lying, at + 2, {4, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
        }
        cases.push_back({"TIFF strip claiming 4 GiB", lying, Refusal::Damaged, "TIFF"});
        // Every case patches its own copy of the good file. The length never changes, so the
        // directory offset and entry count found above hold for all of them.
        Bytes outside = tiff;
        for (std::uint16_t e = 0; e < entries; ++e) {
            const std::size_t at = ifd + 2 + 12u * e;
            if ((outside[at] | outside[at + 1] << 8) == TIFFTAG_STRIPOFFSETS)
                outside = patched(outside, at + 2, {4, 0, 1, 0, 0, 0, 0x00, 0x00, 0x00, 0x70});
        }
        cases.push_back({"TIFF strip beyond the end of the file", outside, Refusal::Damaged, "outside the file"});
        Bytes huge = tiff;
        for (std::uint16_t e = 0; e < entries; ++e) {
            const std::size_t at = ifd + 2 + 12u * e;
            const int tag = huge[at] | huge[at + 1] << 8;
            if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH)
                huge = patched(huge, at + 2, {4, 0, 1, 0, 0, 0, 0x00, 0x00, 0x01, 0x00});
        }
        cases.push_back({"TIFF declaring 65536 x 65536", huge, Refusal::TooLarge, "TOMAREL_MAX_IMAGE_BYTES"});
        // 16 x 65535 pixels are few, but of 65535 samples each in one strip they are 64 GiB.
        Bytes samples = tiff;
        for (std::uint16_t e = 0; e < entries; ++e) {
            const std::size_t at = ifd + 2 + 12u * e;
            const int tag = samples[at] | samples[at + 1] << 8;
            // Type 3 is 16-bit and 65535 its largest value. The rows per strip are raised along
            // with the height, so that a single strip holds the whole picture.
            if (tag == TIFFTAG_IMAGELENGTH || tag == TIFFTAG_ROWSPERSTRIP || tag == TIFFTAG_SAMPLESPERPIXEL)
                samples = patched(samples, at + 2, {3, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0});
            else if (tag == TIFFTAG_BITSPERSAMPLE)
                samples = patched(samples, at + 2, {3, 0, 1, 0, 0, 0, 8, 0, 0, 0});
        }
        cases.push_back({"TIFF strip of 65535 samples a pixel", samples, Refusal::TooLarge, "TOMAREL_MAX_IMAGE_BYTES"});
    }
    // The directory offset is 8, which is exactly the length of the file, so there is no directory
    // to read.
    cases.push_back({"TIFF header only", {'I', 'I', 42, 0, 8, 0, 0, 0}, Refusal::Damaged, "TIFF"});
    const Bytes bgra = [] {
        // The parentheses matter: in braces the two numbers would be two elements, not a size and
        // a fill value.
        Bytes b(16 * 16 * 4, 200);
        return b;
    }();
    const Bytes webp = makeWebp({.width = 16, .height = 16, .bgra = photo(16, 16, 4), .lossless = true});
    cases.push_back({"WebP cut short", truncated(webp, webp.size() - 20), Refusal::Damaged, "WebP"});
    cases.push_back({"animated WebP", makeWebp({.width = 16, .height = 16, .bgra = bgra, .frames = 3}), Refusal::Unsupported, "animated"});
    // A real picture format, but not one of those read here, so it has to fail at recognition.
    cases.push_back({"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, Refusal::NotAPicture, "Not a picture Tomarel reads"});
    return cases;
}

// Every file must throw, with the right type and with a message holding the expected words. Both
// checks run for each case, so one run shows all the wrong refusals.
TEST(HostileFiles, AreRefusedWithTheirReason)
{
    // The expected words are English, so the language is switched here and put back to Japanese at
    // the end for the tests that follow.
    setLanguage(Language::English);
    for (const HostileCase& c : hostileCases()) {
        try {
            (void)readPicture(c.bytes);
            ADD_FAILURE() << c.name << ": read";
        } catch (const InvalidBitmap& failure) {
            // Finds the exact kind by a cast, since the handler catches the base class that all
            // the refusals share.
            const bool kind = c.refusal == Refusal::TooLarge      ? dynamic_cast<const ImageTooLarge*>(&failure) != nullptr
                              : c.refusal == Refusal::Damaged     ? dynamic_cast<const DamagedPicture*>(&failure) != nullptr
                              : c.refusal == Refusal::Unsupported ? dynamic_cast<const UnsupportedPicture*>(&failure) != nullptr
                              : c.refusal == Refusal::NotAPicture ? dynamic_cast<const NotAPicture*>(&failure) != nullptr
                                                                  : dynamic_cast<const MetadataTooLarge*>(&failure) != nullptr;
            EXPECT_TRUE(kind) << c.name << ": " << failure.what();
            EXPECT_NE(std::string(failure.what()).find(c.words), std::string::npos) << c.name << ": " << failure.what();
        }
    }
    setLanguage(Language::Japanese);
}

// The orientation tag of an EXIF block, and the factory orientation for every block too short or
// damaged to hold it; each block is exactly as long as its bytes, so a read past it is a sanitizer
// fault.
TEST(HostileFiles, ExifOrientationStaysInsideItsBlock)
{
    // The smallest complete block, 22 bytes: a header of 8, a count of 2 and one entry of 12. Its
    // value starts at byte 18, which is the byte the out-of-range case changes.
    const std::vector<std::uint8_t> leftTop = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
    // The same layout with the high byte first. A 16-bit value fills the front of its four-byte
    // field, so 8 is stored as 0 8 0 0.
    const std::vector<std::uint8_t> bigEndian = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0};
    // Orientations run from 1 to 8, so 9 falls back to 1. With the directory at offset 7 of eight
    // bytes only half of the count is there. With offset 0xFFFFFFFF, adding the size of the count
    // in 32 bits would wrap to 1 and seem to lie inside.
    const struct {
        const char* name;
        std::vector<std::uint8_t> exif;
        std::uint16_t orientation;
    } cases[] = {
        {"little-endian", leftTop, 6},
        {"big-endian", bigEndian, 8},
        {"value out of range", [&] { auto b = leftTop; b[18] = 9; return b; }(), 1},
        {"entry cut short", {leftTop.begin(), leftTop.end() - 1}, 1},
        {"ten bytes, entries counted", {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0}, 1},
        {"eight bytes, directory at the end", {'I', 'I', 42, 0, 7, 0, 0, 0}, 1},
        {"directory past the end", {'I', 'I', 42, 0, 0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0}, 1},
        {"no byte order", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, 1},
        {"empty", {}, 1},
    };
    for (const auto& c : cases) {
        // An allocation of length zero is valid and gives a pointer that must not be read, which
        // is what the empty case tests.
        const auto block = std::make_unique<std::uint8_t[]>(c.exif.size());
        std::copy(c.exif.begin(), c.exif.end(), block.get());
        EXPECT_EQ(exifOrientation({block.get(), c.exif.size()}), c.orientation) << c.name;
    }
}

// An iCCP chunk of some kilobytes that inflates to 80 MiB: the reader stops at the metadata bound.
TEST(HostileFiles, AnIccpBombIsBounded)
{
    // 80 MiB is above the 64 MiB limit, and equal bytes are what shrinks the most.
    const Bytes zeros(std::size_t{80} << 20, 0);
    // The profile name, its closing zero byte and the compression method 0. The compressed profile
    // follows directly.
    Bytes iccp = {'b', 'o', 'm', 'b', 0, 0};
    const Bytes packed = zlibCompress(zeros);
    iccp.insert(iccp.end(), packed.begin(), packed.end());
    const Bytes rows(3 * 4 * 4 + 4, 0); // filter byte 0 and black pixels, 4 rows of 4
    // The picture itself is valid: four rows of 13 bytes, a filter byte and four RGB pixels each.
    // Only the profile can be the reason for refusing it.
    const Bytes file = pngWithHeader(4, 4, zlibCompress(Bytes(4 * 13, 0)), pngChunk("iCCP", iccp));
    setLanguage(Language::English);
    try {
        (void)readPicture(file);
        ADD_FAILURE() << "read";
    } catch (const MetadataTooLarge& failure) {
        EXPECT_STREQ(failure.what(), "The picture's metadata is too large (limit 64 MiB)");
    }
    setLanguage(Language::Japanese);
}

// Libraries print their warnings and errors to stderr by default: ours must keep them all.
TEST(HostileFiles, LeaveNothingOnStderr)
{
    // Text still buffered from earlier tests must leave before the switch, or it would end up in
    // the capture.
    std::fflush(stderr);
    // A writable array, because mkstemp replaces the X characters with the name it chose.
    char name[] = "/tmp/tomarel-stderr-XXXXXX";
    const int capture = ::mkstemp(name);
    ASSERT_GE(capture, 0);
    // Keeps a second descriptor to the real stderr for restoring it. The redirection is at
    // descriptor level, so it catches output through stdio as well as direct writes.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture, STDERR_FILENO);
    for (const HostileCase& c : hostileCases()) {
        // The reasons are checked in another test. Here any exception is accepted, as only what
        // gets printed matters.
        try {
            (void)readPicture(c.bytes);
        } catch (const std::exception&) {
        }
    }
    // A JPEG with a benign warning (junk before a marker) still reads, silently.
    Bytes junk = makeJpeg({.width = 8, .height = 8, .pixels = photo(8, 8, 3)});
    // Puts two stray bytes before the last two, which are the end marker.
    junk.insert(junk.end() - 2, {0x00, 0x11});
    (void)readPicture(junk);
    // Flushes while stderr still points to the file, so buffered library output lands in the
    // capture and not on the terminal.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Opened again by name because the descriptor used for writing stands at the end of what was
    // written, while a new stream starts at the beginning.
    std::ifstream in(name);
    const std::string printed{std::istreambuf_iterator<char>(in), {}};
    ::close(capture);
    ::unlink(name);
    // Compared only after stderr is restored, so that the report of a failure is not swallowed by
    // the capture.
    EXPECT_EQ(printed, "");
}

} // namespace
