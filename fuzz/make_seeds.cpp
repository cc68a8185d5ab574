// Writes small pictures of every format and many of their kinds into the corpus folders the fuzz
// script names: make_seeds PNG_DIR JPEG_DIR WEBP_DIR TIFF_DIR.
#include "testpictures.h"

#include <fstream>
#include <string>
#include <tiffio.h>

using namespace testpictures;

namespace {

void save(const std::string& folder, const std::string& name, const Bytes& bytes)
{
    // Binary mode keeps newline bytes as they are; the unnamed stream is flushed and closed at the
    // end of this statement.
    std::ofstream(folder + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    // Four folders plus the program's own name make five; any other count ends with status 2
    // before anything is written.
    if (argc != 5)
        return 2;
    const std::string png = argv[1], jpeg = argv[2], webp = argv[3], tiff = argv[4];
    // The sides are odd on purpose of coverage: they divide evenly into neither 4-bit pairs,
    // strips of 4 rows nor tiles of 16, so padding and short last pieces occur below.
    constexpr std::uint32_t w = 13, h = 9;
    const Bytes rgb = photo(w, h, 3), rgba = photo(w, h, 4);
    Bytes grey(w * h), palette, alpha(16), cmyk;
    // Grey is the first sample of each RGB triple. The four-channel rows take the three samples as
    // they are and the pixel's index as the fourth; the last index is 13 * 9 - 1 = 116, so it fits
    // a byte.
    for (std::size_t i = 0; i < grey.size(); ++i) {
        grey[i] = rgb[3 * i];
        cmyk.insert(cmyk.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], static_cast<std::uint8_t>(i)});
    }
    Bytes nibbles;
    // Two 4-bit samples a byte, the left one in the high half, and each row starts on a new byte:
    // 13 pixels take 7 bytes. Row 0 begins with 0x01 and ends with 0xCD, whose low half lies past
    // the last pixel.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; x += 2)
            nibbles.push_back(static_cast<std::uint8_t>((x + y) % 16 << 4 | (x + y + 1) % 16));
    // Sixteen entries, one for each 4-bit value, with alpha running from 0 to 15 * 17 = 255, so
    // clear, partial and opaque entries all occur.
    for (int i = 0; i < 16; ++i) {
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 16), 77});
        alpha[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 17);
    }
    const Bytes icc = iccProfile("RGB ", 140), exif = exifWithOrientation(6), xmp = {'<', 'x', '/', '>'};

    PngRecipe meta{.width = w, .height = h, .colorType = 2, .bitDepth = 8, .rows = rgb, .icc = icc, .exif = exif, .phys = true, .ppuX = 2835, .ppuY = 2835};
    meta.text = {{"Title", "seed"}, {"XML:com.adobe.xmp", "<x/>", true}};
    save(png, "rgb-meta.png", makePng(meta));
    save(png, "rgba-interlaced.png", makePng({.width = w, .height = h, .colorType = 6, .bitDepth = 8, .interlaced = true, .rows = rgba}));
    save(png, "grey.png", makePng({.width = w, .height = h, .colorType = 0, .bitDepth = 8, .rows = grey}));
    save(png, "palette4-trns.png", makePng({.width = w, .height = h, .colorType = 3, .bitDepth = 4, .rows = nibbles, .palette = palette, .trnsPalette = alpha}));
    Bytes rgb16;
    // Each byte is doubled, so 0x12 becomes the 16-bit sample 0x1212, which reads the same in
    // either byte order.
    for (std::uint8_t s : rgb)
        rgb16.insert(rgb16.end(), {s, s});
    save(png, "rgb16.png", makePng({.width = w, .height = h, .colorType = 2, .bitDepth = 16, .rows = rgb16}));

    save(jpeg, "baseline-meta.jpg", makeJpeg({.width = w, .height = h, .pixels = rgb, .quality = 75, .icc = icc, .exif = exif, .xmp = xmp, .densityUnit = 1, .xDensity = 300, .yDensity = 300}));
    save(jpeg, "progressive.jpg", makeJpeg({.width = w, .height = h, .pixels = rgb, .hSampling = 1, .vSampling = 1, .progressive = true}));
    save(jpeg, "arithmetic.jpg", makeJpeg({.width = w, .height = h, .pixels = rgb, .arithmetic = true}));
    save(jpeg, "grey.jpg", makeJpeg({.width = w, .height = h, .colour = JpegColour::Grey, .pixels = grey}));
    save(jpeg, "adobe-cmyk.jpg", makeJpeg({.width = w, .height = h, .colour = JpegColour::AdobeCmyk, .pixels = cmyk}));

    Bytes bgra = rgba;
    // The WebP recipes take blue first, so bytes 0 and 2 of each pixel change places; green and
    // alpha stay.
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    save(webp, "lossless-alpha-meta.webp", makeWebp({.width = w, .height = h, .bgra = bgra, .alpha = true, .lossless = true, .icc = icc, .exif = exif, .xmp = xmp}));
    save(webp, "lossy.webp", makeWebp({.width = w, .height = h, .bgra = bgra, .quality = 50}));
    save(webp, "lossy-alpha.webp", makeWebp({.width = w, .height = h, .bgra = bgra, .alpha = true, .quality = 50}));
    save(webp, "animated.webp", makeWebp({.width = w, .height = h, .bgra = bgra, .frames = 2}));

    // The base for the RGB variants below, each of which copies it and changes some fields. Nine
    // rows at 4 a strip give strips of 4, 4 and 1 rows.
    const TiffPage page{.width = w, .height = h, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB, .rowsPerStrip = 4, .rows = rgb};
    save(tiff, "rgb-meta.tif", makeTiff({.pages = {page}, .icc = icc, .xmp = xmp, .xResolution = 300, .yResolution = 300, .orientation = 6}));
    TiffPage lzwTiles = page;
    // One 16 by 16 tile holds the whole 13 by 9 picture, with padding on the right and at the
    // bottom.
    lzwTiles.compression = COMPRESSION_LZW, lzwTiles.tileSize = 16;
    save(tiff, "lzw-tiles.tif", makeTiff({.pages = {lzwTiles}}));
    TiffPage deflateAlpha = page;
    // The sample count and the rows must change together: 4 samples a pixel need the 468 bytes of
    // rgba, not the 351 of rgb.
    deflateAlpha.compression = COMPRESSION_ADOBE_DEFLATE, deflateAlpha.samples = 4, deflateAlpha.extraSample = EXTRASAMPLE_UNASSALPHA, deflateAlpha.rows = rgba;
    save(tiff, "deflate-alpha.tif", makeTiff({.pages = {deflateAlpha}}));
    TiffPage cmykPage = page;
    cmykPage.samples = 4, cmykPage.photometric = PHOTOMETRIC_SEPARATED, cmykPage.rows = cmyk, cmykPage.compression = COMPRESSION_PACKBITS;
    save(tiff, "cmyk-packbits.tif", makeTiff({.pages = {cmykPage}}));
    // A TIFF colour map holds all reds, then all greens, then all blues: 3 * 16 entries of 16
    // bits. Equal values in the three parts make a grey ramp from 0 to 15 * 4369 = 65535.
    std::vector<std::uint16_t> colormap(48);
    for (std::size_t i = 0; i < 16; ++i)
        colormap[i] = colormap[16 + i] = colormap[32 + i] = static_cast<std::uint16_t>(i * 4369);
    TiffPage palettePage{.width = w, .height = h, .samples = 1, .bits = 4, .photometric = PHOTOMETRIC_PALETTE, .rows = nibbles, .colormap = colormap};
    TiffPage greyPage{.width = w, .height = h, .samples = 1, .bits = 8, .photometric = PHOTOMETRIC_MINISWHITE, .rows = grey};
    // One file with three unlike pages, so bit depth, sample count and photometric change from
    // page to page.
    save(tiff, "pages.tif", makeTiff({.pages = {palettePage, greyPage, page}}));
    Bytes planes;
    // Gathers the samples by channel: 117 reds, then 117 greens, then 117 blues, as the separate
    // planes of the page below need them.
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = static_cast<std::size_t>(c); i < rgb.size(); i += 3)
            planes.push_back(rgb[i]);
    TiffPage planar = page;
    planar.planar = PLANARCONFIG_SEPARATE, planar.rows = planes;
    save(tiff, "planar.tif", makeTiff({.pages = {planar}}));
    return 0;
}
