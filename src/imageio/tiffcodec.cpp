#include "tiffcodec.h"

#include "codecsupport.h"
#include "errors.h"

#include "tifflibrary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace {

constexpr std::string_view title = "TIFF";

const TiffLibrary& lib() { return tiffLibrary(); }

// libtiff's own messages go to the handle's context, never to stderr.
struct Messages {
    char error[512];
};

int keepError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* messages = static_cast<Messages*>(user);
    if (messages != nullptr && messages->error[0] == '\0') {
        char text[400];
        std::vsnprintf(text, sizeof text, format, args);
        std::snprintf(messages->error, sizeof messages->error, "%s%s%s", module != nullptr ? module : "",
                      module != nullptr ? ": " : "", text);
    }
    return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void silenceGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        lib().SetErrorHandler(nullptr);
        lib().SetWarningHandler(nullptr);
    });
}

// --- client I/O: a byte source for reading, a growing buffer for writing ---

struct Input {
    ByteSource* source;
    std::uint64_t offset;
};

tmsize_t readInput(thandle_t handle, void* into, tmsize_t count)
{
    auto* input = static_cast<Input*>(handle);
    if (count <= 0)
        return 0;
    try {
        const std::size_t got = input->source->readAt(input->offset, static_cast<std::uint8_t*>(into), static_cast<std::size_t>(count));
        input->offset += got;
        return static_cast<tmsize_t>(got);
    } catch (...) {
        return -1;
    }
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekInput(thandle_t handle, toff_t offset, int whence)
{
    auto* input = static_cast<Input*>(handle);
    switch (whence) {
    case SEEK_SET: input->offset = offset; break;
    case SEEK_CUR: input->offset += offset; break;
    case SEEK_END: input->offset = input->source->size() + offset; break;
    default: return static_cast<toff_t>(-1);
    }
    return input->offset;
}

int closeNothing(thandle_t) { return 0; }

toff_t inputSize(thandle_t handle) { return static_cast<Input*>(handle)->source->size(); }

int noMap(thandle_t, void**, toff_t*) { return 0; }

void noUnmap(thandle_t, void*, toff_t) {}

struct Output {
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset = 0;
};

tmsize_t readOutput(thandle_t handle, void* into, tmsize_t count)
{
    auto* output = static_cast<Output*>(handle);
    if (count <= 0 || output->offset >= output->bytes.size())
        return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), output->bytes.size() - output->offset);
    std::memcpy(into, output->bytes.data() + output->offset, static_cast<std::size_t>(n));
    output->offset += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeOutput(thandle_t handle, void* from, tmsize_t count)
{
    auto* output = static_cast<Output*>(handle);
    if (count <= 0)
        return 0;
    try {
        const auto n = static_cast<std::size_t>(count);
        const auto end = static_cast<std::size_t>(output->offset) + n;
        if (end > output->bytes.size())
            output->bytes.resize(end);
        std::memcpy(output->bytes.data() + output->offset, from, n);
        output->offset = end;
        return count;
    } catch (...) {
        return -1;
    }
}

toff_t seekOutput(thandle_t handle, toff_t offset, int whence)
{
    auto* output = static_cast<Output*>(handle);
    switch (whence) {
    case SEEK_SET: output->offset = offset; break;
    case SEEK_CUR: output->offset += offset; break;
    case SEEK_END: output->offset = output->bytes.size() + offset; break;
    default: return static_cast<toff_t>(-1);
    }
    return output->offset;
}

toff_t outputSize(thandle_t handle) { return static_cast<Output*>(handle)->bytes.size(); }

using Handle = std::unique_ptr<TIFF, decltype(&::TIFFClose)>;
using Options = std::unique_ptr<TIFFOpenOptions, decltype(&::TIFFOpenOptionsFree)>;

Options openOptions(Messages& messages, tmsize_t maxAlloc)
{
    silenceGlobalHandlers();
    Options options(lib().OpenOptionsAlloc(), lib().OpenOptionsFree);
    if (!options)
        throw std::bad_alloc();
    lib().OpenOptionsSetMaxSingleMemAlloc(options.get(), maxAlloc);
    lib().OpenOptionsSetErrorHandlerExtR(options.get(), keepError, &messages);
    lib().OpenOptionsSetWarningHandlerExtR(options.get(), dropWarning, nullptr);
    return options;
}

[[noreturn]] void damaged(const Messages& messages, const char* fallback)
{
    throw DamagedPicture(title, messages.error[0] != '\0' ? messages.error : fallback);
}

// --- reading one page ---

struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t colourSamples = 1; // samples before the extra ones
    bool alpha = false, associated = false;
    const std::uint16_t* red = nullptr; // the colour map of a palette page
    const std::uint16_t* green = nullptr;
    const std::uint16_t* blue = nullptr;
    bool mapIs16 = true;
};

// Samples of one packed row, scaled to 8 bits: 16-bit samples keep their high byte.
class SampleReader {
public:
    SampleReader(const std::uint8_t* row, std::uint16_t bits) : m_row(row), m_bits(bits) {}
    unsigned raw(std::size_t index) const
    {
        switch (m_bits) {
        case 8: return m_row[index];
        case 16: {
            std::uint16_t value = 0;
            std::memcpy(&value, m_row + 2 * index, 2); // libtiff hands 16-bit samples in host order
            return value;
        }
        default: {
            const std::size_t bit = index * m_bits;
            const unsigned shift = 8 - m_bits - static_cast<unsigned>(bit % 8);
            return (m_row[bit / 8] >> shift) & ((1u << m_bits) - 1);
        }
        }
    }
    std::uint8_t scaled(std::size_t index) const
    {
        const unsigned value = raw(index);
        switch (m_bits) {
        case 8: return static_cast<std::uint8_t>(value);
        case 16: return static_cast<std::uint8_t>(value >> 8);
        default: return static_cast<std::uint8_t>(value * 255 / ((1u << m_bits) - 1));
        }
    }

private:
    const std::uint8_t* m_row;
    std::uint16_t m_bits;
};

void convertRow(const Layout& layout, const std::uint8_t* packed, std::uint8_t* bgr, std::uint8_t* alpha)
{
    const SampleReader samples(packed, layout.bits);
    const std::size_t step = layout.samples;
    for (std::size_t x = 0; x < layout.width; ++x, bgr += 3) {
        const std::size_t at = x * step;
        switch (layout.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: {
            std::uint8_t v = samples.scaled(at);
            if (layout.photometric == PHOTOMETRIC_MINISWHITE)
                v = static_cast<std::uint8_t>(255 - v);
            bgr[0] = bgr[1] = bgr[2] = v;
            break;
        }
        case PHOTOMETRIC_PALETTE: {
            const unsigned index = samples.raw(at);
            const auto entry = [&](const std::uint16_t* map) {
                return static_cast<std::uint8_t>(layout.mapIs16 ? map[index] >> 8 : map[index]);
            };
            bgr[0] = entry(layout.blue);
            bgr[1] = entry(layout.green);
            bgr[2] = entry(layout.red);
            break;
        }
        case PHOTOMETRIC_SEPARATED: {
            const std::uint8_t cmyk[4] = {samples.scaled(at), samples.scaled(at + 1), samples.scaled(at + 2),
                                          samples.scaled(at + 3)};
            cmykToBgr(cmyk, bgr, 1, false);
            break;
        }
        default: // RGB
            bgr[0] = samples.scaled(at + 2);
            bgr[1] = samples.scaled(at + 1);
            bgr[2] = samples.scaled(at);
            break;
        }
        if (alpha != nullptr)
            alpha[x] = samples.scaled(at + layout.colourSamples);
    }
}

// Whether the page is one the row reader below takes; everything else goes through libtiff's RGBA
// interface.
bool readsNatively(const Layout& layout, TIFF* tif)
{
    if (layout.planar != PLANARCONFIG_CONTIG || layout.format != SAMPLEFORMAT_UINT)
        return false;
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        return layout.colourSamples == 1 && (layout.bits == 1 || layout.bits == 2 || layout.bits == 4 ||
                                             layout.bits == 8 || layout.bits == 16);
    case PHOTOMETRIC_PALETTE:
        return layout.colourSamples == 1 && layout.red != nullptr && layout.bits <= 8 &&
               (layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8);
    case PHOTOMETRIC_RGB: return layout.colourSamples == 3 && (layout.bits == 8 || layout.bits == 16);
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkSet = INKSET_CMYK;
        lib().GetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        return inkSet == INKSET_CMYK && layout.colourSamples == 4 && (layout.bits == 8 || layout.bits == 16);
    }
    default: return false;
    }
}

// Strips or tiles that point outside the file, or that are too short to hold their rows when
// uncompressed, are refused before the raster is allocated.
void checkStriles(TIFF* tif, std::uint64_t fileSize, std::uint16_t compression, std::uint64_t rawBytes)
{
    const std::uint32_t count = lib().IsTiled(tif) ? lib().NumberOfTiles(tif) : lib().NumberOfStrips(tif);
    for (std::uint32_t i = 0; i < count; ++i) {
        int error = 0;
        const std::uint64_t offset = lib().GetStrileOffsetWithErr(tif, i, &error);
        const std::uint64_t bytes = lib().GetStrileByteCountWithErr(tif, i, &error);
        if (error != 0 || offset > fileSize || bytes > fileSize - offset)
            throw DamagedPicture(title, (lib().IsTiled(tif) ? "tile " : "strip ") + std::to_string(i) +
                                            " lies outside the file");
        if (compression == COMPRESSION_NONE && bytes < rawBytes && i + 1 < count)
            throw DamagedPicture(title, "strip " + std::to_string(i) + " is shorter than its rows");
    }
}

void readRows(TIFF* tif, const Layout& layout, Picture& page, std::uint8_t* raster, const Messages& messages)
{
    const std::size_t stride = page.bitmap.StrideBytes();
    const std::uint64_t scanline = lib().ScanlineSize64(tif);
    std::uint8_t* alpha = page.alpha.empty() ? nullptr : page.alpha.data();
    const auto deliver = [&](const std::uint8_t* row, std::uint32_t y) {
        convertRow(layout, row, raster + y * stride, alpha != nullptr ? alpha + std::size_t{y} * layout.width : nullptr);
    };
    if (!lib().IsTiled(tif)) {
        std::uint32_t rowsPerStrip = layout.height;
        lib().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, layout.height);
        std::vector<std::uint8_t> strip(static_cast<std::size_t>(scanline * rowsPerStrip));
        for (std::uint32_t y = 0, s = 0; y < layout.height; y += rowsPerStrip, ++s) {
            const std::uint32_t rows = std::min(rowsPerStrip, layout.height - y);
            const tmsize_t need = static_cast<tmsize_t>(scanline * rows);
            if (lib().ReadEncodedStrip(tif, s, strip.data(), need) < need)
                damaged(messages, "a strip is short");
            for (std::uint32_t r = 0; r < rows; ++r)
                deliver(strip.data() + r * scanline, y + r);
        }
        return;
    }
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    lib().GetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    lib().GetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const std::uint64_t tileRow = lib().TileRowSize64(tif);
    const std::uint64_t tileSize = lib().TileSize64(tif);
    if (tileWidth == 0 || tileHeight == 0 || tileRow == 0 || tileSize < tileRow * tileHeight)
        damaged(messages, "bad tile size");
    // A tile (or a band of them) larger than a strip of the biggest picture allowed is refused
    // before its buffer is allocated; a tile may be taller than the picture, a band never is.
    const std::uint32_t bandRows = std::min(tileHeight, layout.height);
    const std::uint64_t bandBytes = scanline * bandRows;
    const std::uint64_t bound = 3 * maxImageBytes();
    if (tileSize > bound || bandBytes > bound)
        throw ImageTooLarge(std::max(tileSize, bandBytes), maxImageBytes());
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
    std::vector<std::uint8_t> band(static_cast<std::size_t>(bandBytes));
    for (std::uint32_t y = 0; y < layout.height; y += tileHeight) {
        const std::uint32_t rows = std::min(tileHeight, layout.height - y);
        for (std::uint32_t x = 0, column = 0; x < layout.width; x += tileWidth, ++column) {
            if (lib().ReadEncodedTile(tif, lib().ComputeTile(tif, x, y, 0, 0), tile.data(), static_cast<tmsize_t>(tileSize)) < 0)
                damaged(messages, "a tile cannot be read");
            const std::uint64_t at = column * tileRow;
            const std::uint64_t copy = std::min(tileRow, scanline - at);
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(band.data() + r * scanline + at, tile.data() + r * tileRow, static_cast<std::size_t>(copy));
        }
        for (std::uint32_t r = 0; r < rows; ++r)
            deliver(band.data() + r * scanline, y + r);
    }
}

// libtiff's general path: every photometric it knows, 32-bit ABGR words, alpha premultiplied where
// the file's was not.
void readThroughRgba(TIFF* tif, const Layout& layout, Picture& page, std::uint8_t* raster, const Messages& messages)
{
    char why[1024] = "";
    if (!lib().RGBAImageOK(tif, why))
        throw UnsupportedPicture(title, why);
    std::vector<std::uint32_t> words(std::size_t{layout.width} * layout.height);
    if (!lib().ReadRGBAImageOriented(tif, layout.width, layout.height, words.data(), ORIENTATION_TOPLEFT, 0))
        damaged(messages, "the picture cannot be read");
    const std::size_t stride = page.bitmap.StrideBytes();
    for (std::size_t y = 0; y < layout.height; ++y) {
        std::uint8_t* row = raster + y * stride;
        for (std::size_t x = 0; x < layout.width; ++x, row += 3) {
            const std::uint32_t word = words[y * layout.width + x];
            row[0] = static_cast<std::uint8_t>(TIFFGetB(word));
            row[1] = static_cast<std::uint8_t>(TIFFGetG(word));
            row[2] = static_cast<std::uint8_t>(TIFFGetR(word));
            if (!page.alpha.empty())
                page.alpha[y * layout.width + x] = static_cast<std::uint8_t>(TIFFGetA(word));
        }
    }
}

Page readPage(TIFF* tif, std::uint64_t fileSize, std::uint64_t& budget, SourceInfo& info, const Messages& messages)
{
    Layout layout;
    lib().GetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
    lib().GetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
    lib().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    lib().GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    lib().GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
    lib().GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.format);
    std::uint16_t compression = COMPRESSION_NONE;
    lib().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!lib().GetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric))
        layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (layout.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // The JPEG codec converts to RGB itself.
        lib().SetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        layout.photometric = PHOTOMETRIC_RGB;
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    lib().GetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (extraCount > layout.samples)
        damaged(messages, "more extra samples than samples");
    layout.colourSamples = static_cast<std::uint16_t>(layout.samples - extraCount);
    if (extraCount > 0 && extraTypes != nullptr &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alpha = true;
        layout.associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    if (layout.photometric == PHOTOMETRIC_PALETTE &&
        lib().GetField(tif, TIFFTAG_COLORMAP, &layout.red, &layout.green, &layout.blue)) {
        // Some writers store 8-bit entries: no entry then uses the high byte.
        const std::size_t entries = std::size_t{1} << std::min<std::uint16_t>(layout.bits, 16);
        layout.mapIs16 = false;
        for (std::size_t i = 0; i < entries && !layout.mapIs16; ++i)
            layout.mapIs16 = layout.red[i] > 255 || layout.green[i] > 255 || layout.blue[i] > 255;
    }
    if (layout.width == 0 || layout.height == 0)
        damaged(messages, "a page without pixels");

    checkRaster(layout.width, layout.height, layout.alpha ? 4 : 3);
    const std::uint64_t need = (std::uint64_t{layout.width} * 3 + 3) / 4 * 4 * layout.height +
                               (layout.alpha ? std::uint64_t{layout.width} * layout.height : 0);
    if (need > budget)
        throw ImageTooLarge(maxImageBytes() - budget + need, maxImageBytes());
    budget -= need;
    const bool native = readsNatively(layout, tif);
    if (native) {
        std::uint32_t rowsPerStrip = layout.height;
        lib().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        const std::uint64_t rawStrip = lib().IsTiled(tif) ? lib().TileSize64(tif) : lib().ScanlineSize64(tif) * std::min(rowsPerStrip, layout.height);
        checkStriles(tif, fileSize, compression, rawStrip);
    }

    Picture page;
    std::uint8_t* raster = newRaster(page, layout.width, layout.height, layout.alpha);
    if (native)
        readRows(tif, layout, page, raster, messages);
    else
        readThroughRgba(tif, layout, page, raster, messages);
    info.compression = compression;
    info.associatedAlpha = layout.associated;
    return Page{std::move(page.bitmap), std::move(page.alpha)};
}

void readMetadata(TIFF* tif, Metadata& metadata)
{
    MetadataBudget budget;
    std::uint32_t count = 0;
    void* data = nullptr;
    if (lib().GetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data != nullptr) {
        budget.take(count);
        metadata.icc.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + count);
    }
    if (lib().GetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data != nullptr) {
        budget.take(count);
        metadata.xmp.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + count);
    }
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (lib().GetField(tif, TIFFTAG_XRESOLUTION, &x) && lib().GetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0) {
        lib().GetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        metadata.resolution = Resolution{x, y,
                                         unit == RESUNIT_INCH         ? ResolutionUnit::Inch
                                         : unit == RESUNIT_CENTIMETER ? ResolutionUnit::Centimetre
                                                                      : ResolutionUnit::None};
    }
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (lib().GetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        metadata.orientation = orientation;
}

} // namespace

bool looksLikeTiff(std::span<const std::uint8_t> head)
{
    if (head.size() < 4)
        return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

Picture decodeTiff(ByteSource& source, const ReadOptions& options)
{
    Messages messages{};
    // No single buffer larger than the biggest strip of a picture at the limit (16-bit RGBA samples).
    const auto maxAlloc = static_cast<tmsize_t>(std::min<std::uint64_t>(
        maxImageBytes() * 3 + (std::uint64_t{16} << 20), static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max())));
    const Options openOptionsHandle = openOptions(messages, maxAlloc);
    Input input{&source, 0};
    Handle tif(lib().ClientOpenExt("picture", "rm", &input, readInput, refuseWrite, seekInput, closeNothing, inputSize,
                                 noMap, noUnmap, openOptionsHandle.get()),
               lib().Close);
    if (!tif)
        damaged(messages, "not readable");

    Picture picture;
    picture.format = ImageFormat::Tiff;
    picture.source.pages = lib().NumberOfDirectories(tif.get());
    std::uint64_t budget = maxImageBytes();
    readMetadata(tif.get(), picture.metadata);
    Page first = readPage(tif.get(), source.size(), budget, picture.source, messages);
    picture.bitmap = std::move(first.bitmap);
    picture.alpha = std::move(first.alpha);
    if (options.allPages) {
        SourceInfo ignored;
        for (tdir_t page = 1; page < picture.source.pages; ++page) {
            if (!lib().SetDirectory(tif.get(), page))
                damaged(messages, "a page cannot be read");
            picture.morePages.push_back(readPage(tif.get(), source.size(), budget, ignored, messages));
        }
    }
    return picture;
}

void encodeTiff(const Picture& picture, const WriteOptions&, ByteSink& sink)
{
    Messages messages{};
    const Options options = openOptions(messages, 0);
    Output output;
    Handle tif(lib().ClientOpenExt("result", "w", &output, readOutput, writeOutput, seekOutput, closeNothing, outputSize,
                                 noMap, noUnmap, options.get()),
               lib().Close);
    const auto fail = [&] {
        throw std::runtime_error("TIFF: " + std::string(messages.error[0] != '\0' ? messages.error : "writing failed"));
    };
    if (!tif)
        fail();

    std::uint16_t compression = picture.source.compression;
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
        compression != COMPRESSION_DEFLATE && compression != COMPRESSION_PACKBITS)
        compression = COMPRESSION_ADOBE_DEFLATE;
    const Metadata& metadata = picture.metadata;
    const auto pageCount = static_cast<std::uint16_t>(1 + picture.morePages.size());

    const auto writePage = [&](const TBitmap& bitmap, const std::vector<std::uint8_t>& alphaPlane, std::uint16_t index) {
        const bool alpha = !alphaPlane.empty();
        const auto width = static_cast<std::uint32_t>(bitmap.Width());
        const auto height = static_cast<std::uint32_t>(bitmap.Height());
        const std::uint16_t samples = alpha ? 4 : 3;
        lib().SetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
        lib().SetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
        lib().SetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
        lib().SetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
        lib().SetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        lib().SetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        lib().SetField(tif.get(), TIFFTAG_COMPRESSION, compression);
        if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
            lib().SetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (alpha) {
            const std::uint16_t type = picture.source.associatedAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
            lib().SetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, &type);
        }
        const std::size_t rowBytes = std::size_t{width} * samples;
        lib().SetField(tif.get(), TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(std::max<std::size_t>(1, (256 << 10) / rowBytes)));
        lib().SetField(tif.get(), TIFFTAG_ORIENTATION, metadata.orientation);
        if (pageCount > 1) {
            lib().SetField(tif.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            lib().SetField(tif.get(), TIFFTAG_PAGENUMBER, index, pageCount);
        }
        if (metadata.resolution && metadata.resolution->x > 0 && metadata.resolution->y > 0) {
            const Resolution& r = *metadata.resolution;
            const double scale = r.unit == ResolutionUnit::Metre ? 0.01 : 1.0;
            lib().SetField(tif.get(), TIFFTAG_XRESOLUTION, static_cast<float>(r.x * scale));
            lib().SetField(tif.get(), TIFFTAG_YRESOLUTION, static_cast<float>(r.y * scale));
            lib().SetField(tif.get(), TIFFTAG_RESOLUTIONUNIT,
                         r.unit == ResolutionUnit::Inch ? RESUNIT_INCH
                         : r.unit == ResolutionUnit::None ? RESUNIT_NONE
                                                          : RESUNIT_CENTIMETER);
        }
        if (index == 0) {
            if (!metadata.icc.empty())
                lib().SetField(tif.get(), TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.icc.size()), metadata.icc.data());
            if (!metadata.xmp.empty())
                lib().SetField(tif.get(), TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp.size()), metadata.xmp.data());
        }
        std::vector<std::uint8_t> row(rowBytes);
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* bgr = bitmap.ScanLine(static_cast<int>(y));
            const std::uint8_t* a = alpha ? alphaPlane.data() + std::size_t{y} * width : nullptr;
            std::uint8_t* out = row.data();
            for (std::size_t x = 0; x < width; ++x, bgr += 3) {
                *out++ = bgr[2];
                *out++ = bgr[1];
                *out++ = bgr[0];
                if (alpha)
                    *out++ = a[x];
            }
            if (lib().WriteScanline(tif.get(), row.data(), y, 0) < 0)
                fail();
        }
        if (!lib().WriteDirectory(tif.get()))
            fail();
    };
    writePage(picture.bitmap, picture.alpha, 0);
    for (std::size_t i = 0; i < picture.morePages.size(); ++i)
        writePage(picture.morePages[i].bitmap, picture.morePages[i].alpha, static_cast<std::uint16_t>(i + 1));
    tif.reset();
    if (messages.error[0] != '\0')
        fail();
    sink.write(output.bytes.data(), output.bytes.size());
}
