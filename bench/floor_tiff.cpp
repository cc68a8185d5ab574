// The TIFF floor: libtiff reads an 8-bit RGB strip file strip by strip and writes it again in
// strips with the layout tomarel-cli writes (the source's compression, the horizontal predictor
// for LZW and deflate, strips of about 256 KiB), no tone. With a third argument it writes that
// compression instead (how the benchmark makes its inputs). Usage: floor_tiff IN OUT [none|lzw|deflate]
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: floor_tiff IN OUT [none|lzw|deflate]\n");
        return 2;
    }
    TIFF* in = TIFFOpen(argv[1], "r");
    if (!in)
        return 1;
    std::uint32_t width = 0, height = 0;
    std::uint16_t compression = COMPRESSION_NONE, samples = 0, bits = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    if (samples != 3 || bits != 8 || TIFFIsTiled(in)) {
        std::fprintf(stderr, "floor_tiff: %s is not an 8-bit RGB strip file\n", argv[1]);
        return 1;
    }
    const std::size_t rowBytes = std::size_t{width} * 3;
    std::vector<unsigned char> rgb(rowBytes * height);
    std::size_t at = 0;
    for (tstrip_t s = 0, count = TIFFNumberOfStrips(in); s < count; ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(in, s, rgb.data() + at, static_cast<tmsize_t>(rgb.size() - at));
        if (got < 0)
            return 1;
        at += static_cast<std::size_t>(got);
    }
    TIFFClose(in);
    if (argc == 4)
        compression = std::strcmp(argv[3], "lzw") == 0       ? COMPRESSION_LZW
                      : std::strcmp(argv[3], "deflate") == 0 ? COMPRESSION_ADOBE_DEFLATE
                                                             : COMPRESSION_NONE;

    TIFF* out = TIFFOpen(argv[2], "w");
    if (!out)
        return 1;
    const auto rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(1, (256 << 10) / rowBytes));
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
        TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (std::uint32_t y = 0, s = 0; y < height; y += rowsPerStrip, ++s) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - y);
        if (TIFFWriteEncodedStrip(out, s, rgb.data() + y * rowBytes, static_cast<tmsize_t>(rows * rowBytes)) < 0)
            return 1;
    }
    TIFFClose(out);
    return 0;
}
