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
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
    void (*onProgress)(j_common_ptr cinfo); // as well, when set (the coefficient route's rows)
    void* user;
};

void scanMonitor(j_common_ptr cinfo)
{
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > maxScans) {
        reinterpret_cast<Decoder*>(cinfo)->tooManyScans = true;
        ERREXIT(cinfo, JERR_NOT_COMPILED);
    }
    if (auto* onProgress = reinterpret_cast<Decoder*>(cinfo)->onProgress)
        onProgress(cinfo);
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
    // The decoder after the header, for a reader of the coefficients instead of the rows.
    Decoder& decoder() { return *m_decoder; }
    const Decoder& constDecoder() const { return *m_decoder; }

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
    jpeg_compress_struct cinfo; // first: libjpeg's pointer to it is a pointer to this
    Errors errors;
    Destination dest;
    jpeg_progress_mgr progress;
    void* user;
};

struct EncoderDeleter {
    void operator()(Encoder* e) const
    {
        jpeg_destroy_compress(&e->cinfo);
        delete e;
    }
};

using EncoderPtr = std::unique_ptr<Encoder, EncoderDeleter>;

// A compressor writing into sink; a failure of the sink is kept in *failure for the caller to throw.
EncoderPtr newEncoder(ByteSink& sink, std::exception_ptr* failure)
{
    EncoderPtr encoder(new Encoder{});
    Encoder& e = *encoder;
    installErrors(e.errors);
    e.cinfo.err = &e.errors.mgr;
    jpeg_create_compress(&e.cinfo);
    e.dest.sink = &sink;
    e.dest.failure = failure;
    e.dest.pub.next_output_byte = e.dest.buffer;
    e.dest.pub.free_in_buffer = bufferBytes;
    e.dest.pub.init_destination = initDestination;
    e.dest.pub.empty_output_buffer = emptyOutput;
    e.dest.pub.term_destination = termDestination;
    e.cinfo.dest = &e.dest.pub;
    return encoder;
}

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

// The JFIF header's resolution: the picture's, else the writers' default (aspect 1:1, no unit).
void setDensity(const Picture& picture, EncodeSettings& settings)
{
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
}

// EXIF, XMP and the ICC profile after the frame's start, what does not fit told as left out. False
// when libjpeg failed.
bool writeMetadata(Encoder& e, const Picture& picture, const WriteOptions& options)
{
    const Metadata& metadata = picture.metadata;
    // One APP1 marker of a header and the block, or a note when the block does not fit one.
    const auto app1 = [&](const char* header, std::size_t headerBytes, const std::vector<std::uint8_t>& block,
                          MessageId item) {
        if (block.empty())
            return true;
        if (block.size() + headerBytes <= maxMarkerData)
            return writeMarker(&e, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(header),
                               static_cast<unsigned>(headerBytes), block.data(), static_cast<unsigned>(block.size()));
        if (options.note)
            options.note(withPath(text(MessageId::NoteLeftOut), text(item)));
        return true;
    };
    if (!app1(exifHeader, exifHeaderBytes, metadata.exif, MessageId::ItemExif) ||
        !app1(xmpHeader, xmpHeaderBytes, metadata.xmp, MessageId::ItemXmp))
        return false;
    // A profile goes in at most 255 APP2 markers of 65519 bytes each.
    if (!metadata.icc.empty()) {
        if (metadata.icc.size() <= std::size_t{255} * 65519) {
            if (!writeIcc(&e, metadata.icc.data(), static_cast<unsigned>(metadata.icc.size())))
                return false;
        } else if (options.note) {
            options.note(withPath(text(MessageId::NoteLeftOut), text(MessageId::ItemIcc)));
        }
    }
    return true;
}

} // namespace

std::size_t jpegRowWriterHeldBytes(std::uint32_t width)
{
    // The encoder's row groups before and after downsampling, and the buffer of the file.
    return std::size_t{width} * 3 * 64 + sizeof(Encoder);
}

namespace {

class JpegRowWriter final : public RowWriter {
public:
    // Starts the file and writes its markers.
    JpegRowWriter(const Picture& picture, std::uint32_t width, std::uint32_t height, const WriteOptions& options,
                  ByteSink& sink);
    void write(const std::uint8_t* bgr, std::ptrdiff_t stride, const std::uint8_t* alpha, std::uint32_t count) override;
    void finish() override;
    std::size_t heldBytes() const override { return jpegRowWriterHeldBytes(m_width); }

private:
    [[noreturn]] void fail() const
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        throw std::runtime_error("JPEG: " + std::string(m_encoder->errors.message));
    }

    std::exception_ptr m_failure;
    EncoderPtr m_encoder;
    std::uint32_t m_width;
};

JpegRowWriter::JpegRowWriter(const Picture& picture, std::uint32_t width, std::uint32_t height,
                             const WriteOptions& options, ByteSink& sink)
    : m_width(width)
{
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        throw InvalidSize("JPEG holds at most 65500 x 65500 pixels");
    m_encoder = newEncoder(sink, &m_failure);
    Encoder& e = *m_encoder;

    EncodeSettings settings{};
    settings.width = width;
    settings.height = height;
    settings.quality = options.quality != 0 ? options.quality : picture.source.quality != 0 ? picture.source.quality : 90;
    const bool keepSampling = picture.source.hSampling >= 1 && picture.source.hSampling <= 4 &&
                              picture.source.vSampling >= 1 && picture.source.vSampling <= 4;
    settings.hSampling = keepSampling ? picture.source.hSampling : 2;
    settings.vSampling = keepSampling ? picture.source.vSampling : 2;
    setDensity(picture, settings);
    if (!startEncoding(&e, &settings))
        fail();
    if (!writeMetadata(e, picture, options))
        fail();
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

// --- luma's blocks kept, chroma one level ---

namespace {

bool readCoefficients(Decoder* d, jvirt_barray_ptr** arrays)
{
    if (setjmp(d->errors.jump))
        return false;
    *arrays = jpeg_read_coefficients(&d->cinfo);
    return true;
}

bool requestArray(Decoder* d, JDIMENSION columns, JDIMENSION rows, jvirt_barray_ptr* array)
{
    if (setjmp(d->errors.jump))
        return false;
    *array = (*d->cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&d->cinfo), JPOOL_IMAGE, TRUE, columns,
                                                  rows, 1);
    return true;
}

// Coefficients beyond what 8-bit samples give (only a damaged or foreign file has them) would have
// no code in the standard Huffman tables: brought to the nearest that has. The DC's range keeps
// every difference of two within the tables' eleven bits.
void clampLuma(JBLOCKROW blocks, JDIMENSION columns)
{
    for (JDIMENSION x = 0; x < columns; ++x) {
        JCOEF* block = blocks[x];
        block[0] = std::clamp<JCOEF>(block[0], -1024, 1023);
        for (int i = 1; i < DCTSIZE2; ++i)
            block[i] = std::clamp<JCOEF>(block[i], -1023, 1023);
    }
}

bool clampComponent(Decoder* d, jvirt_barray_ptr array, JDIMENSION columns, JDIMENSION rows)
{
    if (setjmp(d->errors.jump))
        return false;
    for (JDIMENSION y = 0; y < rows; ++y)
        clampLuma((*d->cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d->cinfo), array, y, 1, TRUE)[0],
                  columns);
    return true;
}

// Sets every block of a component to the one DC value dc and no AC.
bool fillComponent(Decoder* d, jvirt_barray_ptr array, JDIMENSION columns, JDIMENSION rows, JCOEF dc)
{
    if (setjmp(d->errors.jump))
        return false;
    for (JDIMENSION y = 0; y < rows; ++y) {
        JBLOCKARRAY row = (*d->cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d->cinfo), array, y, 1, TRUE);
        JBLOCKROW blocks = row[0];
        std::memset(blocks, 0, sizeof(JBLOCK) * columns);
        for (JDIMENSION x = 0; x < columns; ++x)
            blocks[x][0] = dc;
    }
    return true;
}

// The quantised DC of a block whose every sample is level: the forward DCT gives 8 × (level − 128),
// rounded to the nearest multiple of the table's step, halves away from zero.
JCOEF dcFor(std::uint8_t level, UINT16 step)
{
    const int scaled = 8 * (static_cast<int>(level) - 128);
    const int q = step == 0 ? 1 : step;
    const int rounded = scaled >= 0 ? (scaled + q / 2) / q : -((-scaled + q / 2) / q);
    return static_cast<JCOEF>(rounded);
}

// A table defined again after the scans that used it (a DQT before the end of the file) is not
// the one their blocks were quantised with, which libjpeg keeps with each component from its first
// scan: those go back into their slots, so that the written file has its blocks' tables (libjpeg
// refuses to transcode otherwise). Components that share a slot but kept different tables stay a
// refusal.
void restoreBlockTables(jpeg_decompress_struct& cinfo)
{
    constexpr std::size_t tableBytes = sizeof(JQUANT_TBL::quantval);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const int slot = component.quant_tbl_no;
        if (component.quant_table == nullptr || slot < 0 || slot >= NUM_QUANT_TBLS || cinfo.quant_tbl_ptrs[slot] == nullptr)
            continue;
        bool agreed = true;
        for (int o = 0; o < cinfo.num_components; ++o) {
            const jpeg_component_info& other = cinfo.comp_info[o];
            if (other.quant_tbl_no == slot && other.quant_table != nullptr &&
                std::memcmp(other.quant_table->quantval, component.quant_table->quantval, tableBytes) != 0)
                agreed = false;
        }
        if (agreed)
            std::memcpy(cinfo.quant_tbl_ptrs[slot]->quantval, component.quant_table->quantval, tableBytes);
    }
}

struct TranscodeSettings {
    EncodeSettings density;
    bool grey;
    int chromaTable; // the slot the chroma components use, for a grey source the one filled here
    int quality;     // a grey source's estimated quality, for its new chroma table
};

// The compressor's parameters from the source's: its frame, components and tables.
bool prepareTranscoding(Encoder* e, Decoder* d, const TranscodeSettings* s)
{
    if (setjmp(e->errors.jump))
        return false;
    jpeg_compress_struct& cinfo = e->cinfo;
    jpeg_copy_critical_parameters(&d->cinfo, &cinfo);
    if (s->grey) {
        // One luma block to each chroma block of each component: 4:4:4, which the luma's own
        // blocks allow whatever the source's factors were.
        const int lumaTable = cinfo.comp_info[0].quant_tbl_no;
        jpeg_set_colorspace(&cinfo, JCS_YCbCr);
        for (int c = 0; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
            cinfo.comp_info[c].quant_tbl_no = c == 0 ? lumaTable : s->chromaTable;
        }
        JQUANT_TBL* table = cinfo.quant_tbl_ptrs[s->chromaTable];
        const long scale = s->quality < 50 ? 5000 / s->quality : 200 - 2 * s->quality;
        for (std::size_t i = 0; i < 64; ++i)
            table->quantval[i] = static_cast<UINT16>(std::clamp((standardChroma[i] * scale + 50) / 100, 1L, 255L));
        table->sent_table = FALSE;
    }
    // The JFIF header as the pixel writer writes it.
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    cinfo.density_unit = s->density.densityUnit;
    cinfo.X_density = s->density.xDensity;
    cinfo.Y_density = s->density.yDensity;
    return true;
}

bool writeCoefficients(Encoder* e, jvirt_barray_ptr* arrays)
{
    if (setjmp(e->errors.jump))
        return false;
    jpeg_write_coefficients(&e->cinfo, arrays);
    return true;
}

// Reading and writing the blocks at once, on two threads: the writer encodes a row of blocks as
// soon as the reader has decoded it. Everything the two threads share is here, under the mutex;
// each thread calls only its own libjpeg object. The writer is handed the rows through row tables
// taken on the reader's thread before it decodes, so the two never touch one array's controls.
struct CoefficientPipe {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;      // the rows are taken, the arrays given below
    JDIMENSION rowsDone = 0; // the reader's rows of MCUs complete
    bool finished = false;   // the reader returned, done or failed
    bool stop = false;       // the writer failed: the reader gives up
    bool stopped = false;    // and it did (the reader's thread alone sets it)

    // Filled before the threads start.
    jvirt_barray_ptr added[2]{};    // a grey source's chroma arrays
    JDIMENSION addedColumns = 0, addedRows = 0;
    int lumaRowsPerReaderRow = 1;   // the source's luma block rows per row of MCUs
    std::array<JCOEF, 2> dc{};
    // Filled on the reader's thread before ready.
    jvirt_barray_ptr (*request)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION, JDIMENSION) = nullptr;
    int requested = 0;
    jvirt_barray_ptr sourceArrays[MAX_COMPONENTS]{};
    JDIMENSION sourceRows[MAX_COMPONENTS]{};
    JDIMENSION sourceColumns[MAX_COMPONENTS]{};
    std::array<jvirt_barray_ptr, 3> arrays{};
    std::array<JDIMENSION, 3> columns{};
    std::array<std::vector<JBLOCKROW>, 3> rows;
    // The writer's own.
    JBLOCKARRAY (*access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
};

// The decompressor's requests, recorded: its coefficient controller asks for one array per
// component, in their order.
jvirt_barray_ptr recordRequest(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION columns, JDIMENSION rows,
                               JDIMENSION maxAccess)
{
    auto* pipe = static_cast<CoefficientPipe*>(reinterpret_cast<Decoder*>(cinfo)->user);
    jvirt_barray_ptr array = pipe->request(cinfo, pool, preZero, columns, rows, maxAccess);
    if (pipe->requested < MAX_COMPONENTS) {
        pipe->sourceArrays[pipe->requested] = array;
        pipe->sourceColumns[pipe->requested] = columns;
        pipe->sourceRows[pipe->requested] = rows;
        ++pipe->requested;
    }
    return array;
}

void takeRows(j_common_ptr cinfo, CoefficientPipe& pipe, std::size_t c, jvirt_barray_ptr array, JDIMENSION columns,
              JDIMENSION rows)
{
    pipe.arrays[c] = array;
    pipe.columns[c] = columns;
    pipe.rows[c].resize(rows);
    for (JDIMENSION y = 0; y < rows; ++y)
        pipe.rows[c][y] = (*cinfo->mem->access_virt_barray)(cinfo, array, y, 1, TRUE)[0];
}

// Before each row of MCUs the reader decodes (and before the first, once the arrays exist).
void readerProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<Decoder*>(cinfo);
    auto& pipe = *static_cast<CoefficientPipe*>(d->user);
    bool stop = false;
    {
        std::lock_guard<std::mutex> lock(pipe.mutex);
        stop = pipe.stop;
    }
    if (stop) {
        pipe.stopped = true;
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (!pipe.ready) {
        // The row tables are only resized here, never after: a failed allocation would throw
        // through libjpeg, so they were reserved before the thread started.
        const bool grey = d->cinfo.num_components == 1;
        takeRows(cinfo, pipe, 0, pipe.sourceArrays[0], pipe.sourceColumns[0], pipe.sourceRows[0]);
        for (std::size_t c = 1; c < 3; ++c) {
            if (grey)
                takeRows(cinfo, pipe, c, pipe.added[c - 1], pipe.addedColumns, pipe.addedRows);
            else
                takeRows(cinfo, pipe, c, pipe.sourceArrays[c], pipe.sourceColumns[c], pipe.sourceRows[c]);
        }
        std::lock_guard<std::mutex> lock(pipe.mutex);
        pipe.ready = true;
        pipe.changed.notify_all();
        return;
    }
    std::lock_guard<std::mutex> lock(pipe.mutex);
    pipe.rowsDone = d->cinfo.input_iMCU_row;
    pipe.changed.notify_all();
}

// The writer's view of the arrays: the row tables the reader took.
JBLOCKARRAY pipedAccess(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count, boolean writable)
{
    auto& pipe = *static_cast<CoefficientPipe*>(reinterpret_cast<Encoder*>(cinfo)->user);
    for (std::size_t c = 0; c < 3; ++c)
        if (array == pipe.arrays[c])
            return pipe.rows[c].data() + first;
    return pipe.access(cinfo, array, first, count, writable);
}

void setChroma(JBLOCKROW blocks, JDIMENSION columns, JCOEF dc)
{
    std::memset(blocks, 0, sizeof(JBLOCK) * columns);
    for (JDIMENSION x = 0; x < columns; ++x)
        blocks[x][0] = dc;
}

// Before each row of MCUs the writer encodes: waits for the reader to have decoded it, then sets
// its chroma blocks.
void writerProgress(j_common_ptr cinfo)
{
    auto* e = reinterpret_cast<Encoder*>(cinfo);
    auto& pipe = *static_cast<CoefficientPipe*>(e->user);
    const auto row = static_cast<JDIMENSION>(cinfo->progress->pass_counter);
    const auto lumaRows = static_cast<JDIMENSION>(e->cinfo.comp_info[0].v_samp_factor);
    const auto perReaderRow = static_cast<JDIMENSION>(pipe.lumaRowsPerReaderRow);
    const JDIMENSION need = std::min<JDIMENSION>((row + 1) * lumaRows, static_cast<JDIMENSION>(pipe.rows[0].size()));
    bool decoded = false;
    {
        std::unique_lock<std::mutex> lock(pipe.mutex);
        pipe.changed.wait(lock, [&] { return pipe.finished || pipe.rowsDone * perReaderRow >= need; });
        decoded = pipe.rowsDone * perReaderRow >= need;
    }
    // Out of the lock's scope: the jump skips destructors.
    if (!decoded)
        ERREXIT(cinfo, JERR_FILE_READ); // the reader failed: its failure is the one told
    for (JDIMENSION y = row * lumaRows; y < need; ++y)
        clampLuma(pipe.rows[0][y], pipe.columns[0]);
    for (std::size_t c = 1; c < 3; ++c) {
        const auto v = static_cast<JDIMENSION>(e->cinfo.comp_info[c].v_samp_factor);
        const auto end = std::min<JDIMENSION>((row + 1) * v, static_cast<JDIMENSION>(pipe.rows[c].size()));
        for (JDIMENSION y = row * v; y < end; ++y)
            setChroma(pipe.rows[c][y], pipe.columns[c], pipe.dc[c - 1]);
    }
}

class JpegCoefficientTinter final : public CoefficientTinter {
public:
    explicit JpegCoefficientTinter(ByteSource& source) : m_rows(source)
    {
        const jpeg_decompress_struct& cinfo = m_rows.decoder().cinfo;
        if (cinfo.data_precision != 8)
            m_refusal = std::to_string(cinfo.data_precision) + "-bit samples";
        else if (cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.num_components == 1)
            m_grey = true;
        else if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3)
            m_refusal = cinfo.jpeg_color_space == JCS_CMYK   ? "CMYK"
                        : cinfo.jpeg_color_space == JCS_YCCK ? "YCCK"
                        : cinfo.jpeg_color_space == JCS_RGB  ? "RGB"
                                                             : std::to_string(cinfo.num_components) + " components";
    }

    Picture& info() override { return m_rows.info(); }
    const std::string& refusal() const override { return m_refusal; }

    std::size_t heldBytes() const override
    {
        // Every block of every component, two bytes a coefficient, with a grey source's two new ones.
        const jpeg_decompress_struct& cinfo = m_rows.constDecoder().cinfo;
        std::uint64_t blocks = 0;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& component = cinfo.comp_info[c];
            blocks += std::uint64_t{component.width_in_blocks + 4} * (component.height_in_blocks + 4);
        }
        if (m_grey)
            blocks += 2 * ((std::uint64_t{cinfo.image_width} + 7) / 8) * ((std::uint64_t{cinfo.image_height} + 7) / 8);
        return static_cast<std::size_t>(blocks * sizeof(JBLOCK)) + sizeof(Decoder) + sizeof(Encoder);
    }

    void read() override
    {
        if (m_read)
            return;
        Decoder& d = m_rows.decoder();
        requestAdded();
        jvirt_barray_ptr* arrays = nullptr;
        if (!readCoefficients(&d, &arrays))
            failDecoding(d);
        checkRead();
        restoreBlockTables(d.cinfo);
        m_read = true;
        m_arrays[0] = arrays[0];
        if (m_grey) {
            m_arrays[1] = m_added[0];
            m_arrays[2] = m_added[1];
        } else {
            m_arrays[1] = arrays[1];
            m_arrays[2] = arrays[2];
        }
    }

    void write(std::uint8_t cb, std::uint8_t cr, const WriteOptions& options, ByteSink& sink) override
    {
        Decoder& d = m_rows.decoder();
        TranscodeSettings settings{};
        setDensity(info(), settings.density);
        settings.grey = m_grey;
        const int lumaTable = d.cinfo.comp_info[0].quant_tbl_no;
        settings.chromaTable = m_grey ? (lumaTable == 1 ? 0 : 1) : d.cinfo.comp_info[1].quant_tbl_no;
        settings.quality = info().source.quality != 0 ? info().source.quality : 90;

        std::exception_ptr failure;
        const EncoderPtr encoder = newEncoder(sink, &failure);
        Encoder& e = *encoder;
        const auto fail = [&] {
            if (failure)
                std::rethrow_exception(failure);
            throw std::runtime_error("JPEG: " + std::string(e.errors.message));
        };

        bool multiple = true;
        if (!m_read && (options.threads < 2 || !hasMultipleScans(&d, &multiple) || multiple || !tablesDefined()))
            read();
        const std::array<JCOEF, 2> dc = {dcFor(cb, chromaStep(settings, 1)), dcFor(cr, chromaStep(settings, 2))};
        if (m_read) {
            const jpeg_component_info& luma = d.cinfo.comp_info[0];
            const auto lh = static_cast<JDIMENSION>(luma.h_samp_factor);
            const auto lv = static_cast<JDIMENSION>(luma.v_samp_factor);
            if (!clampComponent(&d, m_arrays[0], (luma.width_in_blocks + lh - 1) / lh * lh,
                                (luma.height_in_blocks + lv - 1) / lv * lv))
                failDecoding(d);
            for (std::size_t c = 1; c < 3; ++c) {
                const jpeg_component_info& component = d.cinfo.comp_info[m_grey ? 0 : c];
                // The arrays hold whole groups of the component's rows and columns of blocks.
                const auto h = static_cast<JDIMENSION>(component.h_samp_factor);
                const auto v = static_cast<JDIMENSION>(component.v_samp_factor);
                const JDIMENSION columns = m_grey ? m_columns : (component.width_in_blocks + h - 1) / h * h;
                const JDIMENSION rows = m_grey ? m_blockRows : (component.height_in_blocks + v - 1) / v * v;
                if (!fillComponent(&d, m_arrays[c], columns, rows, dc[c - 1]))
                    failDecoding(d);
            }
            if (!prepareTranscoding(&e, &d, &settings) || !writeCoefficients(&e, m_arrays.data()) ||
                !writeMetadata(e, info(), options) || !finishEncoding(&e))
                fail();
            return;
        }
        writePiped(e, d, settings, dc, options, fail);
    }

private:
    // A grey source's two chroma arrays, asked for before the decompressor realizes its own.
    void requestAdded()
    {
        if (!m_grey || m_added[0] != nullptr)
            return;
        Decoder& d = m_rows.decoder();
        m_columns = (d.cinfo.image_width + 7) / 8;
        m_blockRows = (d.cinfo.image_height + 7) / 8;
        for (jvirt_barray_ptr& added : m_added)
            if (!requestArray(&d, m_columns, m_blockRows, &added))
                failDecoding(d);
    }

    void checkRead()
    {
        Decoder& d = m_rows.decoder();
        if (*d.source.failure)
            std::rethrow_exception(*d.source.failure);
        if (d.errors.damage[0] != '\0')
            throw DamagedPicture(title, d.errors.damage);
    }

    // The chroma table's step for the DC of component c, as the written file has it.
    UINT16 chromaStep(const TranscodeSettings& settings, int c)
    {
        if (m_grey) {
            // The table prepareTranscoding makes.
            const long scale = settings.quality < 50 ? 5000 / settings.quality : 200 - 2 * settings.quality;
            return static_cast<UINT16>(std::clamp((standardChroma[0] * scale + 50) / 100, 1L, 255L));
        }
        const jpeg_decompress_struct& source = m_rows.decoder().cinfo;
        // The reader checks the table of every component a scan holds; one that no scan holds is
        // checked here.
        const int slot = source.comp_info[c].quant_tbl_no;
        const JQUANT_TBL* table = slot >= 0 && slot < NUM_QUANT_TBLS ? source.quant_tbl_ptrs[slot] : nullptr;
        if (table == nullptr)
            throw DamagedPicture(title, "no quantisation table " + std::to_string(slot));
        return table->quantval[0];
    }

    // Whether the header defined every table the components use: else reading stops with libjpeg's
    // own message before anything is written.
    bool tablesDefined()
    {
        const jpeg_decompress_struct& source = m_rows.decoder().cinfo;
        for (int c = 0; c < source.num_components; ++c) {
            const int slot = source.comp_info[c].quant_tbl_no;
            if (slot < 0 || slot >= NUM_QUANT_TBLS || source.quant_tbl_ptrs[slot] == nullptr)
                return false;
        }
        return true;
    }

    template <typename Fail>
    void writePiped(Encoder& e, Decoder& d, const TranscodeSettings& settings, const std::array<JCOEF, 2>& dc,
                    const WriteOptions& options, const Fail& fail)
    {
        requestAdded();
        CoefficientPipe pipe;
        pipe.dc = dc;
        pipe.lumaRowsPerReaderRow = d.cinfo.comp_info[0].v_samp_factor;
        pipe.added[0] = m_added[0];
        pipe.added[1] = m_added[1];
        pipe.addedColumns = m_columns;
        pipe.addedRows = m_blockRows;
        JDIMENSION mostRows = m_blockRows;
        for (int c = 0; c < d.cinfo.num_components; ++c)
            mostRows = std::max(mostRows, d.cinfo.comp_info[c].height_in_blocks);
        for (std::vector<JBLOCKROW>& rows : pipe.rows)
            rows.reserve(mostRows + 4);
        pipe.request = d.cinfo.mem->request_virt_barray;
        pipe.access = e.cinfo.mem->access_virt_barray;
        // Taken from the header alone, before the reader's thread uses the decompressor.
        if (!prepareTranscoding(&e, &d, &settings))
            fail();
        d.user = &pipe;
        d.cinfo.mem->request_virt_barray = recordRequest;
        d.onProgress = readerProgress;
        e.user = &pipe;
        e.cinfo.mem->access_virt_barray = pipedAccess;
        e.progress.progress_monitor = writerProgress;
        e.cinfo.progress = &e.progress;

        bool readOk = false;
        std::thread reader([&] {
            jvirt_barray_ptr* arrays = nullptr;
            readOk = readCoefficients(&d, &arrays);
            std::lock_guard<std::mutex> lock(pipe.mutex);
            if (readOk)
                pipe.rowsDone = d.cinfo.total_iMCU_rows;
            pipe.finished = true;
            pipe.changed.notify_all();
        });
        bool writeOk = false;
        {
            std::unique_lock<std::mutex> lock(pipe.mutex);
            pipe.changed.wait(lock, [&] { return pipe.ready || pipe.finished; });
            writeOk = pipe.ready;
        }
        if (writeOk)
            writeOk = writeCoefficients(&e, pipe.arrays.data()) && writeMetadata(e, info(), options) && finishEncoding(&e);
        if (!writeOk) {
            std::lock_guard<std::mutex> lock(pipe.mutex);
            pipe.stop = true;
        }
        reader.join();
        d.onProgress = nullptr;
        d.cinfo.mem->request_virt_barray = pipe.request;
        e.cinfo.mem->access_virt_barray = pipe.access;
        m_read = true;
        // The reader's own failure first: the writer's is then only its consequence.
        if (!readOk && !pipe.stopped)
            failDecoding(d);
        if (readOk)
            checkRead();
        if (!writeOk)
            fail();
    }

    JpegRows m_rows;
    std::string m_refusal;
    bool m_grey = false;
    bool m_read = false;
    JDIMENSION m_columns = 0;   // a grey source's blocks across
    JDIMENSION m_blockRows = 0; // and down
    std::array<jvirt_barray_ptr, 2> m_added{};
    std::array<jvirt_barray_ptr, 3> m_arrays{};
};

} // namespace

std::unique_ptr<CoefficientTinter> openJpegCoefficients(ByteSource& source)
{
    return std::make_unique<JpegCoefficientTinter>(source);
}
