/*
 * Reads and writes PNG, with libspng doing the decoding and the chunks ahead of the pixels. A read
 * opens a context over a ByteSource, learns the header and tRNS, checks the size, decodes rows as
 * RGB or RGBA, turns them into BGR with alpha apart, and asks for the metadata last. PngRowReader
 * does the same in bands, and can learn the metadata early from a reduced copy of the file. A
 * write sends the header and metadata chunks first, then the rows through PngIdatWriter, then the
 * end chunk. Exceptions may not cross libspng's C frames, so the stream callbacks turn them into
 * error codes.
 */
#include "pngcodec.h"

#include "codecsupport.h"
#include "errors.h"

#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>

namespace {

constexpr std::string_view title = "PNG";

// PNG stores its integers with the high byte first: 300 becomes 0, 0, 1, 44.
void putBigEndian(std::uint8_t* to, std::uint32_t value)
{
    to[0] = static_cast<std::uint8_t>(value >> 24);
    to[1] = static_cast<std::uint8_t>(value >> 16);
    to[2] = static_cast<std::uint8_t>(value >> 8);
    to[3] = static_cast<std::uint8_t>(value);
}
// Reading and writing both key on this: an iTXt entry with this keyword is the XMP packet and goes
// to Metadata::xmp, not into the text list.
constexpr char xmpKeyword[] = "XML:com.adobe.xmp";

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// Turns a libspng error into the exception callers expect; it must be given a real error, since it
// throws whatever the number is.
[[noreturn]] void fail(int error)
{
    // Only ancillary chunks have limits: what passes them is metadata (or something posing as it).
    if (error == SPNG_ECHUNK_LIMITS)
        throw MetadataTooLarge(maxMetadataBytes);
    throw DamagedPicture(title, spng_strerror(error));
}

// For calls where only zero is success. Row decoding can't use it, because SPNG_EOI comes back
// with a good last row.
void check(int error)
{
    if (error != 0)
        fail(error);
}

// libspng reads strictly forward, while ByteSource reads at a position: the offset kept here joins
// the two. The context holds a pointer to this object, so it must stay where it is while the
// context is in use.
struct ReadStream {
    ByteSource& source;
    std::uint64_t offset = 0;
};

// libspng wants exactly the length it asks for, so a short read counts as the end of the file. An
// exception becomes SPNG_IO_ERROR, which check or fail then throws as DamagedPicture.
int readFromSource(spng_ctx*, void* user, void* into, std::size_t length)
{
    auto& stream = *static_cast<ReadStream*>(user);
    try {
        const std::size_t got = stream.source.readAt(stream.offset, static_cast<std::uint8_t*>(into), length);
        stream.offset += got;
        return got == length ? 0 : SPNG_IO_EOF;
    } catch (...) {
        return SPNG_IO_ERROR;
    }
}

// Unlike the read side, this keeps the sink's own exception, so that checkWrite can throw it again
// once libspng has returned.
struct WriteStream {
    ByteSink& sink;
    std::exception_ptr failure;
};

int writeToSink(spng_ctx*, void* user, void* bytes, std::size_t length)
{
    auto& stream = *static_cast<WriteStream*>(user);
    try {
        stream.sink.write(static_cast<const std::uint8_t*>(bytes), length);
        return 0;
    } catch (...) {
        stream.failure = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

// Copies what libspng holds into metadata, since its pointers die with the context. Each block is
// charged to the budget before it is copied, so an oversized one throws before memory is spent on
// it. A getter that returns nonzero leaves its field as it was. Callers run this after decoding,
// because text chunks may also follow the pixel data.
void readMetadata(spng_ctx* ctx, Metadata& metadata)
{
    MetadataBudget budget;
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == 0) {
        budget.take(iccp.profile_len);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(iccp.profile);
        metadata.icc.assign(bytes, bytes + iccp.profile_len);
    }
    spng_exif exif{};
    if (spng_get_exif(ctx, &exif) == 0) {
        budget.take(exif.length);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(exif.data);
        metadata.exif.assign(bytes, bytes + exif.length);
        metadata.orientation = exifOrientation(metadata.exif);
    }
    // Only unit 1 is metres; with another value the two numbers give just the ratio of the pixel's
    // sides.
    spng_phys phys{};
    if (spng_get_phys(ctx, &phys) == 0)
        metadata.resolution = Resolution{static_cast<double>(phys.ppu_x), static_cast<double>(phys.ppu_y),
                                         phys.unit_specifier == 1 ? ResolutionUnit::Metre : ResolutionUnit::None};
    // The first call only asks for the count, the second fills the array.
    std::uint32_t count = 0;
    if (spng_get_text(ctx, nullptr, &count) == 0 && count != 0) {
        // The temporary array is charged as well: many tiny entries cost far more in structures
        // than in text.
        budget.take(std::uint64_t{count} * sizeof(spng_text));
        std::vector<spng_text> entries(count);
        if (spng_get_text(ctx, entries.data(), &count) == 0) {
            for (const spng_text& entry : entries) {
                // Charging sizeof(TextEntry) on top of the length makes even empty texts count
                // towards the limit.
                budget.take(entry.length + sizeof(TextEntry));
                // Both the keyword and the iTXt type must match; a tEXt chunk with the XMP keyword
                // stays an ordinary text. If several match, the last one wins.
                if (std::strcmp(entry.keyword, xmpKeyword) == 0 && entry.type == SPNG_ITXT)
                    metadata.xmp.assign(entry.text, entry.text + entry.length);
                else
                    metadata.text.push_back({entry.keyword, std::string(entry.text, entry.length), entry.type == SPNG_ITXT});
            }
        }
    }
}

// 1 to 79 printable Latin-1 characters, no space at either end and none doubled.
bool validKeyword(std::string_view keyword)
{
    // The upper bound also protects the fixed keyword array that writeHeaderChunks copies into.
    if (keyword.empty() || keyword.size() > 79 || keyword.front() == ' ' || keyword.back() == ' ' ||
        keyword.find("  ") != std::string_view::npos)
        return false;
    for (const char c : keyword) {
        // Where char is signed, a Latin-1 letter such as 0xE9 would be negative and fail the test
        // below without this cast.
        const auto byte = static_cast<unsigned char>(c);
        // Refuses control characters and 127 to 160, which takes in the no-break space (160); 161
        // and up pass.
        if (byte < 32 || (byte > 126 && byte < 161))
            return false;
    }
    return true;
}

} // namespace

// Lives on the heap behind m_state, so the address of stream given to libspng stays valid for as
// long as the reader does.
struct PngRowReader::State {
    Context ctx{spng_ctx_new(0), spng_ctx_free};
    ReadStream stream;
    ByteSource& source;
    std::vector<std::uint8_t> row;
    explicit State(ByteSource& from) : stream{from}, source(from) {}
};

PngRowReader::PngRowReader(ByteSource& source) : m_state(std::make_unique<State>(source))
{
    spng_ctx* ctx = m_state->ctx.get();
    if (ctx == nullptr)
        throw std::bad_alloc();
    // The stream and the limits must be set before the first getter, because that getter already
    // starts reading chunks.
    check(spng_set_png_stream(ctx, readFromSource, &m_state->stream));
    check(spng_set_chunk_limits(ctx, maxMetadataBytes, maxMetadataBytes));
    check(spng_set_image_limits(ctx, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()));
    spng_ihdr ihdr{};
    check(spng_get_ihdr(ctx, &ihdr));
    spng_trns trns{};
    const int trnsError = spng_get_trns(ctx, &trns);
    // SPNG_ECHUNKAVAIL only says that the picture has no tRNS chunk; other errors are real
    // failures.
    if (trnsError != 0 && trnsError != SPNG_ECHUNKAVAIL)
        fail(trnsError);
    m_width = ihdr.width;
    m_height = ihdr.height;
    // A tRNS chunk gives any colour type transparency, so such a picture is also decoded to RGBA.
    m_alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
              trnsError == 0;
    m_interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    // Refused as decodePng refuses it, though only a band is held.
    checkRaster(m_width, m_height, m_alpha ? 4 : 3);
}

PngRowReader::~PngRowReader() = default;

// Builds a small PNG in memory from this file's chunks and runs the free readMetadata on it. It
// reads the source by position and with its own context, so the main context and its offset are
// untouched. m_metadata is set only at the very end: on false or an exception it keeps its earlier
// value.
bool PngRowReader::readMetadata()
{
    if (m_started)
        throw std::logic_error("PNG: metadata asked for after the rows");
    ByteSource& source = m_state->source;
    const std::uint64_t size = source.size();
    // Lays out one chunk: 4 bytes of length, 4 of type, the data, 4 of CRC. The length counts the
    // data alone, while the CRC covers type and data. For 13 bytes of data the result has 25.
    const auto chunkBytes = [](std::string_view type, std::span<const std::uint8_t> data) {
        std::vector<std::uint8_t> out(12 + data.size());
        putBigEndian(out.data(), static_cast<std::uint32_t>(data.size()));
        std::memcpy(out.data() + 4, type.data(), 4);
        // An empty span may have a null pointer, which memcpy must not be given; the IEND chunk
        // below is such a case.
        if (!data.empty())
            std::memcpy(out.data() + 8, data.data(), data.size());
        const auto crc = static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size())));
        putBigEndian(out.data() + 8 + data.size(), crc);
        return out;
    };

    // The file's own chunks besides IHDR, IDAT and IEND, as they are; the pixel data replaced by
    // one pixel of zeros at the same depth and colour type, not interlaced.
    std::vector<std::uint8_t> copy = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t header[8];
    // 33 is the 8-byte signature plus the whole IHDR chunk (12 + 13), so the walk over the other
    // chunks can start there.
    if (size < 33 || source.readAt(8, header, 8) != 8 || std::memcmp(header + 4, "IHDR", 4) != 0)
        return false;
    std::uint8_t ihdr[13];
    if (source.readAt(16, ihdr, sizeof ihdr) != sizeof ihdr)
        return false;
    const std::uint8_t depth = ihdr[8];
    const std::uint8_t colourType = ihdr[9];
    // Width and height become 1 and interlacing is turned off; depth and colour type stay, so
    // chunks whose meaning depends on them (PLTE, tRNS) still fit. chunkBytes computes a new CRC
    // for the changed header.
    putBigEndian(ihdr, 1);
    putBigEndian(ihdr + 4, 1);
    ihdr[12] = 0;
    const std::vector<std::uint8_t> newHeader = chunkBytes("IHDR", ihdr);
    copy.insert(copy.end(), newHeader.begin(), newHeader.end());
    // Colour type 2 is RGB, 4 is grey with alpha, 6 is RGBA; grey and palette pictures have one
    // sample per pixel.
    const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    // One filter byte, then the pixel rounded up to whole bytes: 16-bit RGBA takes 1 + 8 = 9
    // bytes, 1-bit grey 1 + 1 = 2.
    std::vector<std::uint8_t> pixel(1 + (channels * depth + 7) / 8, 0);
    std::vector<std::uint8_t> deflated(compressBound(static_cast<uLong>(pixel.size())));
    uLongf deflatedSize = static_cast<uLongf>(deflated.size());
    if (compress(deflated.data(), &deflatedSize, pixel.data(), static_cast<uLong>(pixel.size())) != Z_OK)
        return false;
    deflated.resize(deflatedSize);

    // Tracks whether the walk is ahead of the IDAT run, inside it or past it, as the run must be
    // unbroken for the copy to stand for the file.
    enum class Place { Before, Pixels, After } place = Place::Before;
    std::uint64_t at = 33;
    std::uint64_t kept = 0;
    for (;;) {
        // Every chunk takes at least 12 bytes, so less than that before the end means there is no
        // IEND.
        if (at + 12 > size || source.readAt(at, header, 8) != 8)
            return false;
        // Bytes 0, 0, 1, 44 give 256 + 44 = 300, and the next chunk then starts 312 bytes on.
        const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                     std::uint32_t{header[2]} << 8 | header[3];
        const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
        if (at + 12 + length > size)
            return false;
        if (type == "IEND")
            break;
        if (type == "IDAT") {
            if (place == Place::After)
                return false;
            // The whole run of IDAT chunks shrinks to one, put where the first stood, so chunks
            // before and after the pixels keep their side.
            if (place == Place::Before) {
                const std::vector<std::uint8_t> idat = chunkBytes("IDAT", deflated);
                copy.insert(copy.end(), idat.begin(), idat.end());
            }
            place = Place::Pixels;
        } else {
            if (place == Place::Pixels)
                place = Place::After;
            // The sum is taken in 64 bits and checked before the copy grows, which bounds its
            // memory whatever lengths the file claims.
            kept += 12 + std::uint64_t{length};
            if (kept > 2 * maxMetadataBytes)
                return false;
            const std::size_t from = copy.size();
            copy.resize(from + 12 + length);
            // The chunk is copied with its own CRC, so libspng judges a damaged one as it would in
            // the file itself.
            if (source.readAt(at, copy.data() + from, 12 + length) != 12 + length)
                return false;
        }
        at += 12 + std::uint64_t{length};
    }
    const std::vector<std::uint8_t> end = chunkBytes("IEND", {});
    copy.insert(copy.end(), end.begin(), end.end());

    MemorySource small(copy);
    Context ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx)
        throw std::bad_alloc();
    ReadStream stream{small};
    check(spng_set_png_stream(ctx.get(), readFromSource, &stream));
    check(spng_set_chunk_limits(ctx.get(), maxMetadataBytes, maxMetadataBytes));
    const int format = m_alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    check(spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
    std::uint8_t row[4];
    // The single pixel is also the last row, so SPNG_EOI is the expected result here.
    const int error = spng_decode_row(ctx.get(), row, m_alpha ? 4 : 3);
    if (error != 0 && error != SPNG_EOI)
        fail(error);
    Metadata metadata;
    ::readMetadata(ctx.get(), metadata);
    m_metadata = std::move(metadata);
    return true;
}

// Meaningful only after readMetadata has returned true and the rows have been read; it collects
// afresh from the main context and compares all fields.
bool PngRowReader::sameMetadataAfterRows()
{
    Metadata metadata;
    ::readMetadata(m_state->ctx.get(), metadata);
    return metadata == m_metadata;
}

// The first call starts the decoder, later ones go on from the row it has reached. The caller
// keeps the total within height(), as rows are not counted here. alpha is touched only when the
// picture has alpha.
void PngRowReader::readRows(int rows, std::uint8_t* bgr, std::ptrdiff_t step, std::uint8_t* alpha)
{
    spng_ctx* ctx = m_state->ctx.get();
    const int format = m_alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    const std::size_t width = m_width;
    if (!m_started) {
        check(spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
        m_state->row.resize(m_alpha ? width * 4 : 0);
        m_started = true;
    }
    const std::size_t rowBytes = width * (m_alpha ? 4 : 3);
    for (int y = 0; y < rows; ++y, bgr += step) {
        // Without alpha a row is decoded straight into the caller's buffer and its red and blue
        // are swapped in place; with alpha it needs the wider row buffer first.
        const int error = spng_decode_row(ctx, m_alpha ? m_state->row.data() : bgr, rowBytes);
        if (error != 0 && error != SPNG_EOI)
            fail(error);
        if (m_alpha)
            rgbaToBgr(m_state->row.data(), bgr, alpha + static_cast<std::size_t>(y) * width, width);
        else
            rgbToBgr(bgr, width);
    }
}

bool looksLikePng(std::span<const std::uint8_t> head)
{
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length is tested first, so a head shorter than the signature gives false without being
    // read past its end.
    return head.size() >= sizeof signature && std::memcmp(head.data(), signature, sizeof signature) == 0;
}

Picture decodePng(ByteSource& source, const ReadOptions&)
{
    Context ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx)
        throw std::bad_alloc();
    ReadStream stream{source};
    check(spng_set_png_stream(ctx.get(), readFromSource, &stream));
    // Ancillary chunks past the metadata bound are dropped, not cached; the picture's own size
    // is checked against the raster limit below, before anything is decoded.
    check(spng_set_chunk_limits(ctx.get(), maxMetadataBytes, maxMetadataBytes));
    check(spng_set_image_limits(ctx.get(), std::numeric_limits<std::int32_t>::max(),
                                std::numeric_limits<std::int32_t>::max()));
    spng_ihdr ihdr{};
    check(spng_get_ihdr(ctx.get(), &ihdr));

    // Asking for tRNS reads every chunk before the pixels: a chunk past the limits fails here.
    spng_trns trns{};
    const int trnsError = spng_get_trns(ctx.get(), &trns);
    if (trnsError != 0 && trnsError != SPNG_ECHUNKAVAIL)
        fail(trnsError);
    const bool hasTrns = trnsError == 0;
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || hasTrns;
    Picture picture;
    picture.format = ImageFormat::Png;
    // Also allocates the alpha plane when there is one; this must precede the row loops, which
    // write into both.
    std::uint8_t* raster = newRaster(picture, ihdr.width, ihdr.height, alpha);
    const std::size_t stride = picture.bitmap.StrideBytes();
    const std::size_t width = ihdr.width;
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    const std::size_t rowBytes = width * (alpha ? 4 : 3);

    if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
        check(spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
        // Holds one RGBA row, and stays empty without alpha, where rows are decoded in place.
        std::vector<std::uint8_t> rgba(alpha ? rowBytes : 0);
        for (std::size_t y = 0; y < ihdr.height; ++y) {
            std::uint8_t* row = raster + y * stride;
            const int error = spng_decode_row(ctx.get(), alpha ? rgba.data() : row, rowBytes);
            if (error != 0 && error != SPNG_EOI)
                fail(error);
            if (alpha)
                rgbaToBgr(rgba.data(), row, picture.alpha.data() + y * width, width);
            else
                rgbToBgr(row, width);
        }
    } else {
        // Interlaced rows arrive pass by pass: the whole picture is decoded first.
        std::size_t size = 0;
        check(spng_decoded_image_size(ctx.get(), format, &size));
        std::vector<std::uint8_t> whole(size);
        check(spng_decode_image(ctx.get(), whole.data(), whole.size(), format, SPNG_DECODE_TRNS));
        for (std::size_t y = 0; y < ihdr.height; ++y) {
            // The decoded rows lie end to end, while the bitmap's are stride bytes apart, so the
            // two offsets differ whenever the bitmap pads its rows.
            const std::uint8_t* from = whole.data() + y * rowBytes;
            std::uint8_t* row = raster + y * stride;
            if (alpha) {
                rgbaToBgr(from, row, picture.alpha.data() + y * width, width);
            } else {
                std::memcpy(row, from, rowBytes);
                rgbToBgr(row, width);
            }
        }
    }
    readMetadata(ctx.get(), picture.metadata);
    return picture;
}

namespace {

// The chunks before the pixel data, as libspng writes them: it is given the header and the
// metadata and stopped before the first row, so the rows go to PngIdatWriter instead.
void writeHeaderChunks(ByteSink& sink, std::uint32_t width, std::uint32_t height, bool alpha, const Metadata& metadata,
                       const WriteOptions& options)
{
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!ctx)
        throw std::bad_alloc();
    WriteStream stream{sink, nullptr};
    // The sink's exception is looked at first, so a failed write reaches the caller as itself and
    // not as a general libspng error.
    const auto checkWrite = [&](int error) {
        if (stream.failure)
            std::rethrow_exception(stream.failure);
        if (error != 0)
            throw std::runtime_error(std::string("PNG: ") + spng_strerror(error));
    };
    checkWrite(spng_set_png_stream(ctx.get(), writeToSink, &stream));

    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    checkWrite(spng_set_ihdr(ctx.get(), &ihdr));

    spng_iccp iccp{};
    if (!metadata.icc.empty()) {
        std::strcpy(iccp.profile_name, "ICC profile");
        iccp.profile_len = metadata.icc.size();
        // The cast only fits libspng's struct. The profile is not copied here, so metadata has to
        // live until the encode call at the end.
        iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(metadata.icc.data()));
        checkWrite(spng_set_iccp(ctx.get(), &iccp));
    }
    spng_exif exif{};
    // PNG takes an EXIF block only with a TIFF header; JPEG and WebP files may carry anything.
    const auto& block = metadata.exif;
    // The smallest TIFF header has 8 bytes: the byte order, the number 42 in that order, and the
    // offset of the first IFD. The size test comes first and keeps the indexing in range.
    const bool tiffHeader = block.size() >= 8 && ((block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0) ||
                                                  (block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42));
    if (!block.empty() && !tiffHeader && options.note)
        options.note(withPath(text(MessageId::NoteLeftOut), text(MessageId::ItemExif)));
    if (tiffHeader) {
        exif.length = metadata.exif.size();
        exif.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(metadata.exif.data()));
        checkWrite(spng_set_exif(ctx.get(), &exif));
    }
    if (metadata.resolution) {
        spng_phys phys{};
        const Resolution& r = *metadata.resolution;
        if (r.unit == ResolutionUnit::None) {
            phys.ppu_x = static_cast<std::uint32_t>(r.x);
            phys.ppu_y = static_cast<std::uint32_t>(r.y);
        } else {
            // A value that cannot be expressed per metre becomes 0, and the test below then leaves
            // the chunk out.
            phys.ppu_x = pixelsPerMetre(r.x, r.unit).value_or(0);
            phys.ppu_y = pixelsPerMetre(r.y, r.unit).value_or(0);
            phys.unit_specifier = 1;
        }
        // PNG integers end at 2^31 - 1, and a zero would give no usable ratio; in either case no
        // pHYs is written.
        if (phys.ppu_x != 0 && phys.ppu_y != 0 && phys.ppu_x <= 0x7FFFFFFF && phys.ppu_y <= 0x7FFFFFFF)
            checkWrite(spng_set_phys(ctx.get(), &phys));
    }
    // spng keeps pointers to the texts until the chunks are written, and takes each text up to
    // its first zero byte: texts go as copies, and one that holds a zero byte, or whose keyword
    // PNG does not allow, is left out with a note.
    std::vector<spng_text> texts;
    std::vector<std::string> copies;
    // Room for every text and the XMP up front: if copies grew, its strings would move and the
    // pointers already in texts would dangle, above all for short strings stored inside the
    // object.
    copies.reserve(metadata.text.size() + 1);
    const auto add = [&](std::string_view keyword, std::string_view body, bool utf8) {
        if (!validKeyword(keyword) || body.find('\0') != std::string_view::npos)
            return false;
        spng_text text{};
        // validKeyword has capped the length at 79, and the struct starts zeroed, so the keyword
        // stays zero-terminated.
        std::memcpy(text.keyword, keyword.data(), keyword.size());
        text.type = utf8 ? SPNG_ITXT : SPNG_TEXT;
        copies.emplace_back(body);
        text.length = body.size();
        text.text = copies.back().data();
        text.language_tag = const_cast<char*>("");
        text.translated_keyword = const_cast<char*>("");
        texts.push_back(text);
        return true;
    };
    bool allText = true;
    // add stands before && so that it runs for each entry, even after one has been refused.
    for (const TextEntry& entry : metadata.text)
        allText = add(entry.keyword, entry.text, entry.utf8) && allText;
    // No XMP counts as success, so the note appears only for a packet that was there and could not
    // be written.
    const bool xmp = metadata.xmp.empty() ||
                     add(xmpKeyword, std::string_view(reinterpret_cast<const char*>(metadata.xmp.data()), metadata.xmp.size()), true);
    if (options.note) {
        if (!allText)
            options.note(withPath(text(MessageId::NoteLeftOut), text(MessageId::ItemText)));
        if (!xmp)
            options.note(withPath(text(MessageId::NoteLeftOut), text(MessageId::ItemXmp)));
    }
    if (!texts.empty())
        checkWrite(spng_set_text(ctx.get(), texts.data(), static_cast<std::uint32_t>(texts.size())));

    checkWrite(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE));
}

// Stops zero and negative sides before the conversion, which would turn -1 into 4294967295.
std::uint32_t checkedSide(int side)
{
    if (side <= 0)
        throw std::invalid_argument("PNG: a picture without pixels");
    return static_cast<std::uint32_t>(side);
}

} // namespace

// The header chunks must be in the sink before the first IDAT, so they are written here, ahead of
// any row. A negative pngLevel selects the default.
PngRowWriter::PngRowWriter(ByteSink& sink, std::uint32_t width, std::uint32_t height, bool alpha, const Metadata& metadata,
                           const WriteOptions& options)
    : m_sink(sink), m_width(width), m_alpha(alpha)
{
    writeHeaderChunks(sink, width, height, alpha, metadata, options);
    const unsigned channels = alpha ? 4 : 3;
    m_idat.emplace(sink, std::size_t{width} * channels, channels, height,
                   options.pngLevel < 0 ? defaultPngLevel : options.pngLevel, options.runTasks, options.threads);
}

std::size_t PngRowWriter::heldBytes(std::uint32_t width, std::uint32_t height, bool alpha, const WriteOptions& options)
{
    return PngIdatWriter::heldBytes(std::size_t{width} * (alpha ? 4 : 3), height, static_cast<bool>(options.runTasks),
                                    options.threads);
}

// Swaps each BGR pixel to RGB or RGBA, straight into the buffer nextRow returns. step may be
// negative, for bitmaps stored bottom row first; alpha always runs from the top row down.
void PngRowWriter::write(const std::uint8_t* bgr, std::ptrdiff_t step, const std::uint8_t* alpha, int rows)
{
    for (int y = 0; y < rows; ++y, bgr += step) {
        std::uint8_t* out = m_idat->nextRow();
        const std::uint8_t* from = bgr;
        if (m_alpha) {
            const std::uint8_t* a = alpha + static_cast<std::size_t>(y) * m_width;
            for (std::size_t x = 0; x < m_width; ++x, from += 3, out += 4) {
                out[0] = from[2];
                out[1] = from[1];
                out[2] = from[0];
                out[3] = a[x];
            }
        } else {
            swapRedBlue(from, out, m_width);
        }
    }
}

// Call it once, after the last row. The pixel data is closed first; if rows are missing that
// throws, and no IEND is written.
void PngRowWriter::finish()
{
    m_idat->finish();
    static constexpr std::uint8_t end[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    m_sink.write(end, sizeof end);
}

void encodePng(const Picture& picture, const WriteOptions& options, ByteSink& sink)
{
    const TBitmap& bitmap = picture.bitmap;
    const bool alpha = !picture.alpha.empty();
    PngRowWriter writer(sink, checkedSide(bitmap.Width()), checkedSide(bitmap.Height()), alpha, picture.metadata, options);
    // The distance between two scan lines gives both row size and direction; a picture of one row
    // has no second line to ask for, and its step is never needed.
    writer.write(bitmap.ScanLine(0), bitmap.Height() > 1 ? bitmap.ScanLine(1) - bitmap.ScanLine(0) : 0,
                 alpha ? picture.alpha.data() : nullptr, bitmap.Height());
    writer.finish();
}
