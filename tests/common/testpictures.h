// Pictures of every format made in code with the libraries themselves (not with our writers), so
// that the readers are checked against files they did not make.
#pragma once

#include "bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testpictures {

using Bytes = std::vector<std::uint8_t>;

struct PngText {
    std::string keyword;
    std::string text;
    bool utf8 = false;
};

// rows: the PNG's own packed rows (16-bit samples in host order, as libspng takes them).
struct PngRecipe {
    std::uint32_t width = 0, height = 0;
    std::uint8_t colorType = 2, bitDepth = 8;
    bool interlaced = false;
    Bytes rows;
    std::vector<std::uint8_t> palette; // r, g, b per entry
    std::vector<std::uint8_t> trnsPalette; // alpha per palette entry
    bool trnsKey = false;
    std::uint16_t keyGrey = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
    Bytes icc, exif;
    bool phys = false;
    std::uint32_t ppuX = 0, ppuY = 0;
    std::uint8_t physUnit = 1;
    std::vector<PngText> text;
};
Bytes makePng(const PngRecipe& recipe);

enum class JpegColour { Grey, Rgb, Cmyk, AdobeCmyk };
// pixels: grey bytes, r g b triples, or c m y k quads as the file is to hold them (AdobeCmyk: the
// inverted values the file stores).
struct JpegRecipe {
    std::uint32_t width = 0, height = 0;
    JpegColour colour = JpegColour::Rgb;
    Bytes pixels;
    int quality = 90;
    int hSampling = 2, vSampling = 2;
    bool progressive = false, arithmetic = false;
    unsigned restartRows = 0; // a restart marker after every this many rows of blocks; 0: none
    Bytes icc, exif, xmp;
    std::uint8_t densityUnit = 0;
    std::uint16_t xDensity = 1, yDensity = 1;
};
Bytes makeJpeg(const JpegRecipe& recipe);

// One page; rows: the TIFF's packed rows (host-order 16-bit samples) of every plane, plane after
// plane for separate planes.
struct TiffPage {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 3, bits = 8, photometric = 2, planar = 1, compression = 1;
    std::uint16_t extraSample = 0; // 0: none; 1 associated, 2 unassociated alpha (the last sample)
    std::uint32_t tileSize = 0;    // 0: strips of rowsPerStrip rows
    std::uint32_t rowsPerStrip = 0;
    std::uint16_t predictor = 0; // 0: no tag
    bool wholeStrips = false;    // each strip written in one call (TIFFWriteEncodedStrip), not row by row
    Bytes rows;
    std::vector<std::uint16_t> colormap; // red, then green, then blue entries
};
struct TiffRecipe {
    std::vector<TiffPage> pages;
    Bytes icc, xmp;
    float xResolution = 0, yResolution = 0;
    std::uint16_t resolutionUnit = 2;
    std::uint16_t orientation = 0; // 0: no tag
};
Bytes makeTiff(const TiffRecipe& recipe);

// bgra: width × height pixels of blue, green, red, alpha; alpha is stored only when asked.
struct WebpRecipe {
    int width = 0, height = 0;
    Bytes bgra;
    bool alpha = false, lossless = false;
    float quality = 90;
    Bytes icc, exif, xmp;
    int frames = 1; // more than one: an animation of copies
};
Bytes makeWebp(const WebpRecipe& recipe);

// The zlib stream of bytes.
Bytes zlibCompress(const Bytes& bytes);
// A fake ICC profile of size bytes whose header names the data colour space ("RGB ", "GRAY", "CMYK").
Bytes iccProfile(const char* space, std::size_t size = 200);
// A little-endian EXIF block with one IFD0 entry: the orientation.
Bytes exifWithOrientation(std::uint16_t orientation);
// A smooth photo-like picture with noise: r g b triples (or with alpha when asked).
Bytes photo(std::uint32_t width, std::uint32_t height, unsigned channels, unsigned seed = 1);

// The 3 * width bytes of every row of a 24-bit bitmap, top row first.
Bytes bgrOf(const TBitmap& bitmap);

// Peak signal-to-noise ratio of two byte strings in dB: 99 when they are equal, 0 when their sizes differ.
double psnr(const Bytes& a, const Bytes& b);

} // namespace testpictures
