#include "jpegcodec.h"

#include "codecsupport.h"
#include "errors.h"
#include "rowio.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

namespace {

constexpr std::string_view title = "JPEG";
constexpr std::size_t bufferBytes = 65536;
constexpr char exifHeader[] = "Exif\0"; // six bytes with the terminator
constexpr std::size_t exifHeaderBytes = 6;
constexpr char xmpHeader[] = "http://ns.adobe.com/xap/1.0/"; // and its terminator
constexpr std::size_t xmpHeaderBytes = sizeof xmpHeader;
constexpr std::size_t maxMarkerData = 65533;
// A progressive file may have this many scans; more only spin the decoder (a known way to make it slow).
constexpr int maxScans = 1000;

// Everything below that libjpeg may jump out of is plain C data: the jumps only ever cross frames
// of libjpeg and of the small functions that call it, none of which own anything with a destructor.
struct Errors {
    jpeg_error_mgr mgr; // first, so that libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char damage[JMSG_LENGTH_MAX]; // the first warning that means damaged data
    JDIMENSION damageRow;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings never reach stderr; the ones that mean the data is damaged are kept for the message.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    const bool damaged = code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE ||
                         code == JWRN_MUST_RESYNC || code == JWRN_NOT_SEQUENTIAL;
    if (damaged && errors->damage[0] == '\0') {
        (*cinfo->err->format_message)(cinfo, errors->damage);
        errors->damageRow = cinfo->is_decompressor ? reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline : 0;
    }
}

void outputMessage(j_common_ptr) {}

void installErrors(Errors& errors)
{
    jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = errorExit;
    errors.mgr.emit_message = emitMessage;
    errors.mgr.output_message = outputMessage;
    errors.message[0] = '\0';
    errors.damage[0] = '\0';
    errors.damageRow = 0;
}

// --- reading ---

struct Source {
    jpeg_source_mgr pub;
    ByteSource* source;
    std::uint64_t offset;
    std::exception_ptr* failure;
    JOCTET buffer[bufferBytes];
};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    std::size_t got = 0;
    try {
        got = src->source->readAt(src->offset, src->buffer, bufferBytes);
    } catch (...) {
        *src->failure = std::current_exception();
    }
    src->offset += got;
    if (got == 0) {
        // The data ends early: an end marker lets libjpeg finish; the warning marks it damaged.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0)
        return;
    auto skip = static_cast<std::size_t>(count);
    if (skip <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += skip;
        src->pub.bytes_in_buffer -= skip;
        return;
    }
    skip -= src->pub.bytes_in_buffer;
    src->offset += skip;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = src->buffer;
}

void termSource(j_decompress_ptr) {}

struct Decoder {
    jpeg_decompress_struct cinfo; // first: libjpeg's pointer to it is a pointer to this
    Errors errors;
    Source source;
    jpeg_progress_mgr progress;
    bool tooManyScans;
};

void scanMonitor(j_common_ptr cinfo)
{
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > maxScans) {
        reinterpret_cast<Decoder*>(cinfo)->tooManyScans = true;
        ERREXIT(cinfo, JERR_NOT_COMPILED);
    }
}

bool readHeader(Decoder* d)
{
    if (setjmp(d->errors.jump))
        return false;
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

bool readIcc(Decoder* d, JOCTET** data, unsigned* length)
{
    if (setjmp(d->errors.jump))
        return false;
    if (!jpeg_read_icc_profile(&d->cinfo, data, length)) {
        *data = nullptr;
        *length = 0;
    }
    return true;
}

bool startDecoding(Decoder* d)
{
    if (setjmp(d->errors.jump))
        return false;
    jpeg_start_decompress(&d->cinfo);
    return true;
}

bool readRows(Decoder* d, JSAMPROW* rows, JDIMENSION count, JDIMENSION* got)
{
    if (setjmp(d->errors.jump))
        return false;
    *got = jpeg_read_scanlines(&d->cinfo, rows, count);
    return true;
}

bool finishDecoding(Decoder* d)
{
    if (setjmp(d->errors.jump))
        return false;
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

struct DecoderDeleter {
    void operator()(Decoder* d) const
    {
        jpeg_destroy_decompress(&d->cinfo);
        delete d;
    }
};

[[noreturn]] void failDecoding(const Decoder& d)
{
    if (*d.source.failure)
        std::rethrow_exception(*d.source.failure);
    if (d.tooManyScans)
        throw DamagedPicture(title, "more than " + std::to_string(maxScans) + " scans");
    if (d.errors.mgr.msg_code == JERR_BAD_PRECISION)
        throw UnsupportedPicture(title, d.errors.message);
    throw DamagedPicture(title, d.errors.message);
}

constexpr std::array<std::uint16_t, 64> standardLuma = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22, 29,  51,  87,  80, 62, 18, 22, 37, 56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<std::uint16_t, 64> standardChroma = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::uint64_t tableDistance(const std::uint16_t* table, const std::array<std::uint16_t, 64>& standard, int quality)
{
    const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::uint64_t distance = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        const long expected = std::clamp((standard[i] * scale + 50) / 100, 1L, 255L);
        distance += static_cast<std::uint64_t>(std::labs(static_cast<long>(table[i]) - expected));
    }
    return distance;
}

} // namespace

int estimateJpegQuality(const std::uint16_t* luma, const std::uint16_t* chroma)
{
    int best = 0;
    std::uint64_t bestDistance = std::numeric_limits<std::uint64_t>::max();
    for (int quality = 1; quality <= 100; ++quality) {
        std::uint64_t distance = tableDistance(luma, standardLuma, quality);
        if (chroma != nullptr)
            distance += tableDistance(chroma, standardChroma, quality);
        // Ties go to the higher quality: its result is never worse than the source.
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = quality;
        }
    }
    return best;
}

bool looksLikeJpeg(std::span<const std::uint8_t> head)
{
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

namespace {

// The rows of a JPEG top row first, for the whole-picture reader and for a band reader alike.
class JpegRows final : public RowReader {
public:
    // Reads the header and the metadata, with the whole-picture reader's failures.
    explicit JpegRows(ByteSource& source);
    // Whether the rows come in order without the decoder holding every coefficient first.
    bool inOrder() const { return m_inOrder; }
    // Starts decoding; rows can be read after it.
    void start();
    std::size_t heldBytes() const override;
    void read(std::uint8_t* bgr, std::size_t stride, std::uint8_t* alpha, std::uint32_t count) override;
    void finish() override;

private:
    [[noreturn]] void fail() const { failDecoding(*m_decoder); }

    std::exception_ptr m_failure;
    std::unique_ptr<Decoder, DecoderDeleter> m_decoder;
    bool m_cmyk = false;
    bool m_inverted = false;
    bool m_inOrder = false;
    bool m_ended = false; // the decoder gave no more rows: the rest stay black
    std::vector<std::uint8_t> m_inks;
};

bool hasMultipleScans(Decoder* d, bool* multiple)
{
    if (setjmp(d->errors.jump))
        return false;
    *multiple = jpeg_has_multiple_scans(&d->cinfo) != FALSE;
    return true;
}

JpegRows::JpegRows(ByteSource& source) : m_decoder(new Decoder{})
{
    Decoder& d = *m_decoder;
    d.source.failure = &m_failure;
    installErrors(d.errors);
    d.cinfo.err = &d.errors.mgr;
    jpeg_create_decompress(&d.cinfo);
    d.source.source = &source;
    d.source.pub.init_source = initSource;
    d.source.pub.fill_input_buffer = fillInput;
    d.source.pub.skip_input_data = skipInput;
    d.source.pub.resync_to_restart = jpeg_resync_to_restart;
    d.source.pub.term_source = termSource;
    d.cinfo.src = &d.source.pub;
    d.progress.progress_monitor = scanMonitor;
    d.cinfo.progress = &d.progress;
    if (!readHeader(&d))
        fail();

    jpeg_decompress_struct& cinfo = d.cinfo;
    m_cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    checkRaster(cinfo.image_width, cinfo.image_height, 3);
    // A progressive file keeps every coefficient (two bytes a sample) until its last scan; beyond
    // that libjpeg stops with an error rather than take more.
    cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(
        3 * maxImageBytes() + (std::uint64_t{64} << 20), static_cast<std::uint64_t>(std::numeric_limits<long>::max())));

    Picture& picture = m_info;
    picture.format = ImageFormat::Jpeg;
    picture.source.lossless = false;
    if (cinfo.quant_tbl_ptrs[0] != nullptr) {
        const std::uint16_t* chroma = cinfo.quant_tbl_ptrs[1] != nullptr ? cinfo.quant_tbl_ptrs[1]->quantval : nullptr;
        picture.source.quality = estimateJpegQuality(cinfo.quant_tbl_ptrs[0]->quantval, chroma);
    }
    if (cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr) {
        picture.source.hSampling = static_cast<std::uint8_t>(cinfo.comp_info[0].h_samp_factor);
        picture.source.vSampling = static_cast<std::uint8_t>(cinfo.comp_info[0].v_samp_factor);
    }

    Metadata& metadata = picture.metadata;
    MetadataBudget budget;
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1)
            continue;
        const std::span<const std::uint8_t> data(marker->data, marker->data_length);
        if (data.size() >= exifHeaderBytes && std::memcmp(data.data(), exifHeader, exifHeaderBytes) == 0 &&
            metadata.exif.empty()) {
            budget.take(data.size());
            metadata.exif.assign(data.begin() + exifHeaderBytes, data.end());
            metadata.orientation = exifOrientation(metadata.exif);
        } else if (data.size() >= xmpHeaderBytes && std::memcmp(data.data(), xmpHeader, xmpHeaderBytes) == 0 &&
                   metadata.xmp.empty()) {
            budget.take(data.size());
            metadata.xmp.assign(data.begin() + xmpHeaderBytes, data.end());
        }
    }
    JOCTET* icc = nullptr;
    unsigned iccLength = 0;
    if (!readIcc(&d, &icc, &iccLength))
        fail();
    if (icc != nullptr) {
        const std::unique_ptr<JOCTET, decltype(&std::free)> iccOwner(icc, std::free);
        budget.take(iccLength);
        metadata.icc.assign(icc, icc + iccLength);
    }
    // A JFIF header of aspect 1:1 without a unit is what every writer puts in by default: no resolution.
    const bool defaultDensity = cinfo.density_unit == 0 && cinfo.X_density == cinfo.Y_density;
    if (cinfo.saw_JFIF_marker && cinfo.X_density != 0 && cinfo.Y_density != 0 && !defaultDensity) {
        const ResolutionUnit unit = cinfo.density_unit == 1   ? ResolutionUnit::Inch
                                    : cinfo.density_unit == 2 ? ResolutionUnit::Centimetre
                                                              : ResolutionUnit::None;
        metadata.resolution = Resolution{static_cast<double>(cinfo.X_density), static_cast<double>(cinfo.Y_density), unit};
    }

    cinfo.out_color_space = m_cmyk ? JCS_CMYK : JCS_EXT_BGR;
    m_inverted = m_cmyk && cinfo.saw_Adobe_marker;
    bool multiple = true;
    if (!hasMultipleScans(&d, &multiple))
        fail();
    m_inOrder = !multiple && !cinfo.progressive_mode && !cinfo.buffered_image;
    m_width = cinfo.image_width;
    m_height = cinfo.image_height;
}

void JpegRows::start()
{
    Decoder& d = *m_decoder;
    if (!startDecoding(&d))
        fail();
    m_width = d.cinfo.output_width;
    m_height = d.cinfo.output_height;
}

std::size_t JpegRows::heldBytes() const
{
    // The decoder's row groups: up to 4 × 8 rows of every component, before and after upsampling.
    const jpeg_decompress_struct& cinfo = m_decoder->cinfo;
    return std::size_t{m_width} * static_cast<std::size_t>(std::max(cinfo.num_components, 3)) * 64 + m_inks.capacity() +
           sizeof(Decoder);
}

void JpegRows::read(std::uint8_t* bgr, std::size_t stride, std::uint8_t*, std::uint32_t count)
{
    jpeg_decompress_struct& cinfo = m_decoder->cinfo;
    const std::size_t width = cinfo.output_width;
    constexpr JDIMENSION batch = 16;
    if (m_cmyk && m_inks.empty())
        m_inks.resize(width * 4 * batch);
    std::array<JSAMPROW, batch> rows{};
    std::uint32_t done = 0;
    while (done < count && !m_ended && cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION want = std::min(batch, count - done);
        for (JDIMENSION i = 0; i < want; ++i)
            rows[i] = m_cmyk ? m_inks.data() + i * width * 4 : bgr + (done + i) * stride;
        JDIMENSION got = 0;
        if (!readRows(m_decoder.get(), rows.data(), want, &got))
            fail();
        if (got == 0)
            m_ended = true;
        if (m_cmyk)
            for (JDIMENSION i = 0; i < got; ++i)
                cmykToBgr(rows[i], bgr + (done + i) * stride, width, m_inverted);
        done += got;
    }
    for (; done < count; ++done)
        std::memset(bgr + done * stride, 0, 3 * width);
}

void JpegRows::finish()
{
    Decoder& d = *m_decoder;
    if (!finishDecoding(&d))
        fail();
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (d.errors.damage[0] != '\0')
        throw DamagedPicture(title, std::string(d.errors.damage) + " (row " + std::to_string(d.errors.damageRow) +
                                        " of " + std::to_string(d.cinfo.output_height) + ")");
}

} // namespace

Picture decodeJpeg(ByteSource& source, const ReadOptions&)
{
    JpegRows rows(source);
    rows.start();
    Picture picture = std::move(rows.info());
    std::uint8_t* raster = newRaster(picture, rows.width(), rows.height(), false);
    rows.read(raster, picture.bitmap.StrideBytes(), nullptr, rows.height());
    rows.finish();
    return picture;
}

std::unique_ptr<RowReader> openJpegRows(ByteSource& source)
{
    auto rows = std::make_unique<JpegRows>(source);
    if (!rows->inOrder())
        return nullptr;
    rows->start();
    return rows;
}

// --- writing ---

namespace {

struct Destination {
    jpeg_destination_mgr pub;
    ByteSink* sink;
    std::exception_ptr* failure;
    JOCTET buffer[bufferBytes];
};

void initDestination(j_compress_ptr) {}

bool flush(Destination* dest, std::size_t count)
{
    try {
        dest->sink->write(dest->buffer, count);
        return true;
    } catch (...) {
        *dest->failure = std::current_exception();
        return false;
    }
}

boolean emptyOutput(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    if (!flush(dest, bufferBytes))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = bufferBytes;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    if (!flush(dest, bufferBytes - dest->pub.free_in_buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct Encoder {
    jpeg_compress_struct cinfo;
    Errors errors;
    Destination dest;
};

struct EncoderDeleter {
    void operator()(Encoder* e) const
    {
        jpeg_destroy_compress(&e->cinfo);
        delete e;
    }
};

struct EncodeSettings {
    JDIMENSION width, height;
    int quality;
    int hSampling, vSampling;
    UINT8 densityUnit;
    UINT16 xDensity, yDensity;
};

bool startEncoding(Encoder* e, const EncodeSettings* s)
{
    if (setjmp(e->errors.jump))
        return false;
    jpeg_compress_struct& cinfo = e->cinfo;
    cinfo.image_width = s->width;
    cinfo.image_height = s->height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s->quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = s->hSampling;
    cinfo.comp_info[0].v_samp_factor = s->vSampling;
    cinfo.density_unit = s->densityUnit;
    cinfo.X_density = s->xDensity;
    cinfo.Y_density = s->yDensity;
    jpeg_start_compress(&cinfo, TRUE);
    return true;
}

bool writeMarker(Encoder* e, int marker, const JOCTET* header, unsigned headerLength, const JOCTET* data,
                 unsigned length)
{
    if (setjmp(e->errors.jump))
        return false;
    jpeg_write_m_header(&e->cinfo, marker, headerLength + length);
    for (unsigned i = 0; i < headerLength; ++i)
        jpeg_write_m_byte(&e->cinfo, header[i]);
    for (unsigned i = 0; i < length; ++i)
        jpeg_write_m_byte(&e->cinfo, data[i]);
    return true;
}

bool writeIcc(Encoder* e, const JOCTET* data, unsigned length)
{
    if (setjmp(e->errors.jump))
        return false;
    jpeg_write_icc_profile(&e->cinfo, data, length);
    return true;
}

bool writeRows(Encoder* e, JSAMPROW* rows, JDIMENSION count)
{
    if (setjmp(e->errors.jump))
        return false;
    jpeg_write_scanlines(&e->cinfo, rows, count);
    return true;
}

bool finishEncoding(Encoder* e)
{
    if (setjmp(e->errors.jump))
        return false;
    jpeg_finish_compress(&e->cinfo);
    return true;
}

UINT16 density(double value)
{
    return static_cast<UINT16>(std::clamp(std::lround(value), 1L, 65535L));
}

} // namespace

namespace {

class JpegRowWriter final : public RowWriter {
public:
    // Starts the file and writes its markers.
    JpegRowWriter(const Picture& picture, std::uint32_t width, std::uint32_t height, const WriteOptions& options,
                  ByteSink& sink);
    void write(const std::uint8_t* bgr, std::ptrdiff_t stride, const std::uint8_t* alpha, std::uint32_t count) override;
    void finish() override;
    std::size_t heldBytes() const override
    {
        // The encoder's row groups before and after downsampling, and the buffer of the file.
        return std::size_t{m_width} * 3 * 64 + sizeof(Encoder);
    }

private:
    [[noreturn]] void fail() const
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        throw std::runtime_error("JPEG: " + std::string(m_encoder->errors.message));
    }

    std::exception_ptr m_failure;
    std::unique_ptr<Encoder, EncoderDeleter> m_encoder;
    std::uint32_t m_width;
};

JpegRowWriter::JpegRowWriter(const Picture& picture, std::uint32_t width, std::uint32_t height,
                             const WriteOptions& options, ByteSink& sink)
    : m_width(width)
{
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        throw InvalidSize("JPEG holds at most 65500 x 65500 pixels");
    m_encoder.reset(new Encoder{});
    Encoder& e = *m_encoder;
    installErrors(e.errors);
    e.cinfo.err = &e.errors.mgr;
    jpeg_create_compress(&e.cinfo);
    e.dest.sink = &sink;
    e.dest.failure = &m_failure;
    e.dest.pub.next_output_byte = e.dest.buffer;
    e.dest.pub.free_in_buffer = bufferBytes;
    e.dest.pub.init_destination = initDestination;
    e.dest.pub.empty_output_buffer = emptyOutput;
    e.dest.pub.term_destination = termDestination;
    e.cinfo.dest = &e.dest.pub;

    EncodeSettings settings{};
    settings.width = width;
    settings.height = height;
    settings.quality = options.quality != 0 ? options.quality : picture.source.quality != 0 ? picture.source.quality : 90;
    const bool keepSampling = picture.source.hSampling >= 1 && picture.source.hSampling <= 4 &&
                              picture.source.vSampling >= 1 && picture.source.vSampling <= 4;
    settings.hSampling = keepSampling ? picture.source.hSampling : 2;
    settings.vSampling = keepSampling ? picture.source.vSampling : 2;
    settings.densityUnit = 0;
    settings.xDensity = 1;
    settings.yDensity = 1;
    if (const auto& r = picture.metadata.resolution; r && r->x > 0 && r->y > 0) {
        switch (r->unit) {
        case ResolutionUnit::None: settings.densityUnit = 0; break;
        case ResolutionUnit::Inch: settings.densityUnit = 1; break;
        case ResolutionUnit::Centimetre: settings.densityUnit = 2; break;
        case ResolutionUnit::Metre: settings.densityUnit = 2; break;
        }
        const double scale = r->unit == ResolutionUnit::Metre ? 0.01 : 1.0;
        settings.xDensity = density(r->x * scale);
        settings.yDensity = density(r->y * scale);
    }
    if (!startEncoding(&e, &settings))
        fail();

    const Metadata& metadata = picture.metadata;
    if (!metadata.exif.empty()) {
        if (metadata.exif.size() + exifHeaderBytes <= maxMarkerData) {
            if (!writeMarker(&e, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exifHeader), exifHeaderBytes,
                             metadata.exif.data(), static_cast<unsigned>(metadata.exif.size())))
                fail();
        } else if (options.note) {
            options.note(withPath(text(MessageId::NoteLeftOut), text(MessageId::ItemExif)));
        }
    }
    if (!metadata.xmp.empty()) {
        if (metadata.xmp.size() + xmpHeaderBytes <= maxMarkerData) {
            if (!writeMarker(&e, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(xmpHeader), xmpHeaderBytes,
                             metadata.xmp.data(), static_cast<unsigned>(metadata.xmp.size())))
                fail();
        } else if (options.note) {
            options.note(withPath(text(MessageId::NoteLeftOut), text(MessageId::ItemXmp)));
        }
    }
    // A profile goes in at most 255 APP2 markers of 65519 bytes each.
    if (!metadata.icc.empty()) {
        if (metadata.icc.size() <= std::size_t{255} * 65519) {
            if (!writeIcc(&e, metadata.icc.data(), static_cast<unsigned>(metadata.icc.size())))
                fail();
        } else if (options.note) {
            options.note(withPath(text(MessageId::NoteLeftOut), text(MessageId::ItemIcc)));
        }
    }
}

void JpegRowWriter::write(const std::uint8_t* bgr, std::ptrdiff_t stride, const std::uint8_t*, std::uint32_t count)
{
    constexpr std::uint32_t batch = 16;
    std::array<JSAMPROW, batch> rows{};
    for (std::uint32_t y = 0; y < count; y += batch) {
        const std::uint32_t n = std::min(batch, count - y);
        for (std::uint32_t i = 0; i < n; ++i)
            rows[i] = const_cast<JSAMPROW>(bgr + static_cast<std::ptrdiff_t>(y + i) * stride);
        if (!writeRows(m_encoder.get(), rows.data(), n))
            fail();
    }
}

void JpegRowWriter::finish()
{
    if (!finishEncoding(m_encoder.get()))
        fail();
}

} // namespace

void encodeJpeg(const Picture& picture, const WriteOptions& options, ByteSink& sink)
{
    const TBitmap& bitmap = picture.bitmap;
    JpegRowWriter writer(picture, static_cast<std::uint32_t>(bitmap.Width()), static_cast<std::uint32_t>(bitmap.Height()),
                         options, sink);
    if (bitmap.Height() > 0) {
        const auto stride = static_cast<std::ptrdiff_t>(bitmap.StrideBytes());
        writer.write(bitmap.ScanLine(0), bitmap.BottomUp() ? -stride : stride, nullptr,
                     static_cast<std::uint32_t>(bitmap.Height()));
    }
    writer.finish();
}

std::unique_ptr<RowWriter> openJpegRowWriter(const Picture& picture, std::uint32_t width, std::uint32_t height,
                                             const WriteOptions& options, ByteSink& sink)
{
    return std::make_unique<JpegRowWriter>(picture, width, height, options, sink);
}
