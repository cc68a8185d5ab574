/*
 * Makes test pictures in memory, so that tests need no sample files. Each make function turns a
 * recipe into a finished PNG, JPEG, TIFF or WebP file through that format's own library, attaching
 * metadata such as ICC, EXIF or XMP where the recipe has it. The pixel bytes are handed over in
 * the layout the recipe declares, so their length must match its dimensions. The remaining helpers
 * produce raw ingredients for recipes, such as profiles, EXIF blocks and synthetic photos, or
 * measure how close two results are.
 */
#include "testpictures.h"

#include <spng.h>

#include <cstdio>
#include <jpeglib.h>

#include <tiffio.h>

#include <webp/encode.h>
#include <webp/mux.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace testpictures {

Bytes makePng(const PngRecipe& recipe)
{
    // The smart pointer releases the encoder even when check() throws halfway.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    const auto check = [](int error, const char* what) {
        if (error != 0)
            throw std::runtime_error(std::string("test PNG: ") + what + ": " + spng_strerror(error));
    };
    // Must be set before encoding, or there would be no internal buffer to fetch at the end.
    check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");
    spng_ihdr ihdr{recipe.width, recipe.height, recipe.bitDepth, recipe.colorType, 0, 0,
                   static_cast<std::uint8_t>(recipe.interlaced ? 1 : 0)};
    check(spng_set_ihdr(ctx.get(), &ihdr), "ihdr");
    if (!recipe.palette.empty()) {
        spng_plte plte{};
        // Three bytes make an entry, so a palette of 6 bytes gives 2 colours.
        plte.n_entries = static_cast<std::uint32_t>(recipe.palette.size() / 3);
        for (std::uint32_t i = 0; i < plte.n_entries; ++i)
            plte.entries[i] = {recipe.palette[3 * i], recipe.palette[3 * i + 1], recipe.palette[3 * i + 2], 255};
        check(spng_set_plte(ctx.get(), &plte), "plte");
    }
    // Both kinds of transparency share one chunk: a grey or RGB key colour, or one alpha value per
    // palette entry. All fields are filled here, and the picture's colour type decides which of
    // them are written.
    if (!recipe.trnsPalette.empty() || recipe.trnsKey) {
        spng_trns trns{};
        trns.gray = recipe.keyGrey;
        trns.red = recipe.keyRed;
        trns.green = recipe.keyGreen;
        trns.blue = recipe.keyBlue;
        trns.n_type3_entries = static_cast<std::uint32_t>(recipe.trnsPalette.size());
        if (!recipe.trnsPalette.empty())
            std::memcpy(trns.type3_alpha, recipe.trnsPalette.data(), recipe.trnsPalette.size());
        check(spng_set_trns(ctx.get(), &trns), "trns");
    }
    spng_iccp iccp{};
    if (!recipe.icc.empty()) {
        std::strcpy(iccp.profile_name, "test");
        iccp.profile_len = recipe.icc.size();
        // The cast only satisfies the struct's non-const field. The pointer refers to the recipe's
        // own bytes, which outlive the encode call below.
        iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(recipe.icc.data()));
        check(spng_set_iccp(ctx.get(), &iccp), "iccp");
    }
    spng_exif exif{};
    if (!recipe.exif.empty()) {
        exif.length = recipe.exif.size();
        exif.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(recipe.exif.data()));
        check(spng_set_exif(ctx.get(), &exif), "exif");
    }
    if (recipe.phys) {
        spng_phys phys{recipe.ppuX, recipe.ppuY, recipe.physUnit};
        check(spng_set_phys(ctx.get(), &phys), "phys");
    }
    std::vector<spng_text> texts;
    for (const PngText& entry : recipe.text) {
        spng_text text{};
        // PNG limits keywords to 79 bytes. A longer one is cut, and the zeroed struct supplies the
        // terminator that strncpy then leaves out.
        std::strncpy(text.keyword, entry.keyword.c_str(), 79);
        text.type = entry.utf8 ? SPNG_ITXT : SPNG_TEXT;
        text.length = entry.text.size();
        text.text = const_cast<char*>(entry.text.c_str());
        text.language_tag = const_cast<char*>("");
        text.translated_keyword = const_cast<char*>("");
        texts.push_back(text);
    }
    if (!texts.empty())
        check(spng_set_text(ctx.get(), texts.data(), static_cast<std::uint32_t>(texts.size())), "text");
    // All chunks have to be set before this call, which writes the file through to its end marker.
    check(spng_encode_image(ctx.get(), recipe.rows.data(), recipe.rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), "encode");
    std::size_t size = 0;
    int error = 0;
    // The buffer now belongs to the caller and came from malloc, so it is copied and then released
    // with free().
    void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
    check(error, "buffer");
    Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    std::free(buffer);
    return bytes;
}

Bytes makeJpeg(const JpegRecipe& recipe)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The standard handler ends the process on a fatal libjpeg error, so an impossible JPEG recipe
    // stops the test program instead of throwing.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes libjpeg allocate and grow it. The pointer and size are
    // final only after jpeg_finish_compress, and the caller frees the memory.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = recipe.width;
    cinfo.image_height = recipe.height;
    const bool cmyk = recipe.colour == JpegColour::Cmyk || recipe.colour == JpegColour::AdobeCmyk;
    cinfo.input_components = recipe.colour == JpegColour::Grey ? 1 : cmyk ? 4 : 3;
    cinfo.in_color_space = recipe.colour == JpegColour::Grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    // Reads in_color_space, so it has to follow that assignment, and it resets the other
    // parameters, so every custom setting comes later.
    jpeg_set_defaults(&cinfo);
    if (cmyk)
        jpeg_set_colorspace(&cinfo, JCS_CMYK);
    // Set after the colour space, because choosing CMYK turns the Adobe marker on by itself. This
    // way plain CMYK is written without it. The samples are stored as given in both cases.
    cinfo.write_Adobe_marker = recipe.colour == JpegColour::AdobeCmyk ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, recipe.quality, TRUE);
    // Only the first component, luma, is changed; the chroma components stay at 1x1. Factors of 2
    // and 2 therefore halve the chroma both ways, and 1 and 1 keep it at full size.
    if (recipe.colour == JpegColour::Rgb) {
        cinfo.comp_info[0].h_samp_factor = recipe.hSampling;
        cinfo.comp_info[0].v_samp_factor = recipe.vSampling;
    }
    if (recipe.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.arith_code = recipe.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = static_cast<int>(recipe.restartRows);
    // Density is stored in the JFIF header, which libjpeg writes for grey and YCbCr files but not
    // for CMYK ones.
    cinfo.density_unit = recipe.densityUnit;
    cinfo.X_density = recipe.xDensity;
    cinfo.Y_density = recipe.yDensity;
    jpeg_start_compress(&cinfo, TRUE);
    if (!recipe.exif.empty()) {
        // Extra markers must come after jpeg_start_compress and before the first scanline. The
        // six-byte prefix identifies EXIF, and since one marker holds at most 65533 bytes, 65527
        // remain for the data.
        Bytes marker{'E', 'x', 'i', 'f', 0, 0};
        marker.insert(marker.end(), recipe.exif.begin(), recipe.exif.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, marker.data(), static_cast<unsigned>(marker.size()));
    }
    if (!recipe.xmp.empty()) {
        const std::string header = "http://ns.adobe.com/xap/1.0/";
        Bytes marker(header.begin(), header.end());
        // The identifier's terminating zero is part of the format, so it is added explicitly.
        marker.push_back(0);
        marker.insert(marker.end(), recipe.xmp.begin(), recipe.xmp.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, marker.data(), static_cast<unsigned>(marker.size()));
    }
    // This call splits a large profile over several markers, so the size limit of a single marker
    // does not apply.
    if (!recipe.icc.empty())
        jpeg_write_icc_profile(&cinfo, recipe.icc.data(), static_cast<unsigned>(recipe.icc.size()));
    // Rows are packed without padding: 5 RGB pixels take 15 bytes.
    const std::size_t rowBytes = std::size_t{recipe.width} * static_cast<std::size_t>(cinfo.input_components);
    for (std::uint32_t y = 0; y < recipe.height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(recipe.pixels.data() + y * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

namespace {

// Stands in for a file behind libtiff's callbacks. The offset may lie beyond the end; only a write
// makes the data longer.
struct Memory {
    Bytes bytes;
    std::uint64_t offset = 0;
};

tmsize_t memRead(thandle_t h, void* into, tmsize_t n)
{
    auto* m = static_cast<Memory*>(h);
    // Cuts the request to what is left: with 100 bytes and offset 90, asking for 20 gives 10. The
    // inner min keeps the subtraction from wrapping when the offset is past the end, so such a
    // read gives 0.
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->bytes.size() - std::min<std::uint64_t>(m->offset, m->bytes.size()));
    std::memcpy(into, m->bytes.data() + m->offset, count);
    m->offset += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t memWrite(thandle_t h, void* from, tmsize_t n)
{
    auto* m = static_cast<Memory*>(h);
    const auto end = m->offset + static_cast<std::uint64_t>(n);
    // Writing past the end grows the data, and resize fills any gap with zeros.
    if (end > m->bytes.size())
        m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->offset, from, static_cast<std::size_t>(n));
    m->offset = end;
    return n;
}

toff_t memSeek(thandle_t h, toff_t offset, int whence)
{
    auto* m = static_cast<Memory*>(h);
    // Anything but SEEK_SET and SEEK_CUR counts from the end. A backward move arrives as a huge
    // unsigned offset, and the wrapping sum still lands correctly.
    m->offset = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->offset + offset : m->bytes.size() + offset;
    return m->offset;
}

int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
// Returning 0 says that mapping is not available, so libtiff goes through memRead.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

} // namespace

Bytes makeTiff(const TiffRecipe& recipe)
{
    Memory memory;
    // The handle points at the local Memory, which therefore has to live until TIFFClose.
    TIFF* tif = TIFFClientOpen("test", "w", &memory, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    if (tif == nullptr)
        throw std::runtime_error("test TIFF: open");
    for (std::size_t p = 0; p < recipe.pages.size(); ++p) {
        const TiffPage& page = recipe.pages[p];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        // The predictor tag belongs to the codec, so libtiff knows it only once the compression
        // has been set.
        if (page.predictor != 0)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, page.predictor);
        if (page.extraSample != 0)
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &page.extraSample);
        if (!page.colormap.empty()) {
            // The map holds all reds, then all greens, then all blues. libtiff reads 2^bits values
            // from each pointer, so n must equal that.
            const std::size_t n = page.colormap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n, page.colormap.data() + 2 * n);
        }
        if (recipe.pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(recipe.pages.size()));
        }
        // Profile, XMP, resolution and orientation go on the first page only.
        if (p == 0) {
            if (!recipe.icc.empty())
                TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(recipe.icc.size()), recipe.icc.data());
            if (!recipe.xmp.empty())
                TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(recipe.xmp.size()), recipe.xmp.data());
            if (recipe.xResolution > 0) {
                TIFFSetField(tif, TIFFTAG_XRESOLUTION, recipe.xResolution);
                TIFFSetField(tif, TIFFTAG_YRESOLUTION, recipe.yResolution);
                TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, recipe.resolutionUnit);
            }
            if (recipe.orientation != 0)
                TIFFSetField(tif, TIFFTAG_ORIENTATION, recipe.orientation);
        }
        // With separate planes, each row holds one sample per pixel and each plane is written on
        // its own; otherwise one row holds all samples.
        const std::uint16_t planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
        // Rounded up to whole bytes: 10 pixels of one 1-bit sample need 2 bytes.
        const std::size_t rowBytes = (std::size_t{page.width} * (planes == 1 ? page.samples : 1) * page.bits + 7) / 8;
        if (page.tileSize != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tileSize);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tileSize);
            const std::size_t tileRow = (std::size_t{page.tileSize} * page.samples * page.bits + 7) / 8;
            Bytes tile(tileRow * page.tileSize);
            for (std::uint32_t ty = 0; ty < page.height; ty += page.tileSize)
                for (std::uint32_t tx = 0; tx < page.width; tx += page.tileSize) {
                    // The tile buffer is reused, so it is cleared first; otherwise edge tiles
                    // would carry leftovers of the previous tile in their padding.
                    std::fill(tile.begin(), tile.end(), 0);
                    const std::size_t at = std::size_t{tx} * page.samples * page.bits / 8;
                    // Stops at the picture's bottom and right edges. A row of 20 grey 8-bit pixels
                    // in tiles of 16 gives the second tile 4 bytes, and the other 12 stay zero.
                    for (std::uint32_t r = 0; r < page.tileSize && ty + r < page.height; ++r)
                        std::memcpy(tile.data() + r * tileRow, page.rows.data() + (ty + r) * rowBytes + at,
                                    std::min(tileRow, rowBytes - at));
                    TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
                }
        } else {
            // Zero in the recipe leaves the choice to libtiff, which works from the row size, so
            // the dimension tags must already be set.
            const std::uint32_t rowsPerStrip = page.rowsPerStrip != 0 ? page.rowsPerStrip : TIFFDefaultStripSize(tif, 0);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            // The last strip may be short: 10 rows in strips of 4 are written as 4, 4 and 2. The
            // row-by-row branch also serves separate planes, which lie one after another in rows,
            // so row y of a plane is at plane * height + y.
            if (page.wholeStrips && planes == 1)
                for (std::uint32_t y = 0, strip = 0; y < page.height; y += rowsPerStrip, ++strip)
                    TIFFWriteEncodedStrip(tif, strip, const_cast<std::uint8_t*>(page.rows.data() + y * rowBytes),
                                          static_cast<tmsize_t>(std::min(rowsPerStrip, page.height - y) * rowBytes));
            else
                for (std::uint16_t plane = 0; plane < planes; ++plane)
                    for (std::uint32_t y = 0; y < page.height; ++y)
                        TIFFWriteScanline(tif, const_cast<std::uint8_t*>(page.rows.data() + (plane * page.height + y) * rowBytes), y, plane);
        }
        // Closes this page and starts an empty one, which is why the loop sets every tag again for
        // each page.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes what libtiff still holds, so the bytes are complete only afterwards.
    TIFFClose(tif);
    return memory.bytes;
}

Bytes makeWebp(const WebpRecipe& recipe)
{
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = recipe.lossless ? 1 : 0;
    config.quality = recipe.quality;
    // Keeps the colours under fully transparent pixels, which the encoder may otherwise change to
    // save space.
    config.exact = 1;
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = recipe.width;
    pic.height = recipe.height;
    // Has to be set before the import, so that the pixels stay ARGB instead of being converted to
    // YUV, which lossless coding needs.
    pic.use_argb = 1;
    // A copy, because a recipe without alpha has its fourth bytes overwritten with 255, making the
    // picture opaque.
    Bytes bgra = recipe.bgra;
    if (!recipe.alpha)
        for (std::size_t i = 3; i < bgra.size(); i += 4)
            bgra[i] = 255;
    WebPPictureImportBGRA(&pic, bgra.data(), recipe.width * 4);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    if (!WebPEncode(&config, &pic))
        throw std::runtime_error("test WebP: encode");
    WebPPictureFree(&pic);
    WebPMux* mux = WebPMuxNew();
    const WebPData image{writer.mem, writer.size};
    if (recipe.frames > 1) {
        // Every frame is the same encoded picture, shown for 100 ms. The final 1 makes the mux
        // copy the data.
        for (int i = 0; i < recipe.frames; ++i) {
            WebPMuxFrameInfo frame{};
            frame.bitstream = image;
            frame.duration = 100;
            frame.id = WEBP_CHUNK_ANMF;
            WebPMuxPushFrame(mux, &frame, 1);
        }
        WebPMuxAnimParams params{0xFFFFFFFF, 0};
        WebPMuxSetAnimationParams(mux, &params);
    } else {
        WebPMuxSetImage(mux, &image, 1);
    }
    // Empty metadata adds no chunk. The chunk name must be exactly four characters, hence the
    // trailing space in the XMP one.
    const auto chunk = [&](const char* fourcc, const Bytes& bytes) {
        if (!bytes.empty()) {
            const WebPData data{bytes.data(), bytes.size()};
            WebPMuxSetChunk(mux, fourcc, &data, 1);
        }
    };
    chunk("ICCP", recipe.icc);
    chunk("EXIF", recipe.exif);
    chunk("XMP ", recipe.xmp);
    WebPData out{};
    if (WebPMuxAssemble(mux, &out) != WEBP_MUX_OK)
        throw std::runtime_error("test WebP: assemble");
    Bytes bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    WebPMemoryWriterClear(&writer);
    return bytes;
}

Bytes zlibCompress(const Bytes& bytes)
{
    // compressBound gives the worst case, so the output always fits. compress2 then replaces size
    // with the length actually used, and the buffer is cut to it.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 1) != Z_OK)
        throw std::runtime_error("test zlib");
    out.resize(size);
    return out;
}

// Only the header fields set below are meaningful; the rest is a repeating byte pattern, not real
// profile tags. The size must be at least 40 to hold the last signature, and space must supply
// four characters.
Bytes iccProfile(const char* space, std::size_t size)
{
    Bytes icc(size);
    for (std::size_t i = 0; i < size; ++i)
        icc[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // ICC numbers are big-endian: a size of 3000 is stored as 0, 0, 11, 184.
    icc[0] = static_cast<std::uint8_t>(size >> 24);
    icc[1] = static_cast<std::uint8_t>(size >> 16);
    icc[2] = static_cast<std::uint8_t>(size >> 8);
    icc[3] = static_cast<std::uint8_t>(size);
    std::memcpy(icc.data() + 16, space, 4);
    std::memcpy(icc.data() + 36, "acsp", 4);
    return icc;
}

// Only the low byte of the orientation is stored, which is enough for the values 1 to 8. The JPEG
// prefix is not included, as makeJpeg adds it.
Bytes exifWithOrientation(std::uint16_t orientation)
{
    // II, 42, IFD at 8; one entry: tag 0x0112 SHORT count 1 value; next IFD 0.
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
            static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
}

Bytes photo(std::uint32_t width, std::uint32_t height, unsigned channels, unsigned seed)
{
    Bytes pixels(std::size_t{width} * height * channels);
    // Unsigned arithmetic wraps by definition, so the same seed gives the same picture on every
    // platform's integer types.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * channels;
            for (unsigned c = 0; c < channels; ++c) {
                state = state * 1664525u + 1013904223u;
                const double wave = 128 + 90 * std::sin((x + 13.0 * c) / (9.0 + c)) * std::cos((y + 7.0 * c) / 11.0);
                // The top three bits give 0 to 7, so the noise runs from -4 to 3. High bits are
                // used because the low bits of such a generator repeat quickly.
                const int noise = static_cast<int>(state >> 29) - 4;
                p[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(wave) + noise, 0, 255));
            }
            // Replaces the fourth channel with a ramp from 0 at the left to 255 at the right. The
            // max avoids dividing by zero when the picture is one pixel wide.
            if (channels == 4)
                p[3] = static_cast<std::uint8_t>((x * 255) / std::max(1u, width - 1));
        }
    return pixels;
}

// Expects a 24-bit bitmap and joins its rows without padding, so the result can be compared with
// packed pixels.
Bytes bgrOf(const TBitmap& bitmap)
{
    Bytes out;
    for (int y = 0; y < bitmap.Height(); ++y)
        out.insert(out.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + 3 * bitmap.Width());
    return out;
}

// Different sizes score 0 and identical data 99, which also avoids dividing by a zero error. If
// every byte is off by 1, the mean square error is 1 and the result about 48.1 dB.
double psnr(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

} // namespace testpictures
