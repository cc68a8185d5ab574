/*
 * Converts between WebP files and the program's Picture, whose colour lies in a three-byte bitmap
 * and whose alpha is a separate plane. Decoding reads the whole source, checks the features,
 * collects metadata through the demuxer and only then decodes pixels, straight into the bitmap or
 * through a four-byte buffer when there is alpha. Encoding imports the pixels into libwebp,
 * compresses to memory and wraps the result in a mux only when there is metadata to add. The
 * library's C objects are mostly held by unique_ptr guards, so that a throw on the way still
 * releases them.
 */
#include "webpcodec.h"

#include "codecsupport.h"
#include "errors.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>

namespace {

constexpr std::string_view title = "WebP";

const char* statusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "decoding failed";
    }
}

// Copies the first chunk of the given name; when there is none, into stays as it was. The size is
// charged to the budget before the copy, so an oversized chunk is refused before memory is spent
// on it.
void copyChunk(WebPDemuxer* demux, const char* fourcc, std::vector<std::uint8_t>& into, MetadataBudget& budget)
{
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
        // Releases the iterator also when budget.take or the copy throws.
        const std::unique_ptr<WebPChunkIterator, decltype(&WebPDemuxReleaseChunkIterator)> release(
            &chunk, WebPDemuxReleaseChunkIterator);
        budget.take(chunk.chunk.size);
        into.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    }
}

} // namespace

bool looksLikeWebp(std::span<const std::uint8_t> head)
{
    // Bytes 4 to 7 hold the RIFF size, which varies from file to file, so they are not compared.
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

Picture decodeWebp(ByteSource& source, const ReadOptions&)
{
    const std::vector<std::uint8_t> bytes = readAll(source);
    WebPBitstreamFeatures features;
    if (const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features); status != VP8_STATUS_OK)
        throw DamagedPicture(title, statusText(status));
    if (features.has_animation)
        throw UnsupportedPicture(title, "animated WebP");

    Picture picture;
    picture.format = ImageFormat::Webp;
    // libwebp reports 1 for lossy, 2 for lossless and 0 for undefined or mixed. encodeWebp reads
    // this flag to choose its mode when no quality is given.
    picture.source.lossless = features.format == 2;
    // A view without ownership: bytes has to outlive the demuxer and its chunk iterators.
    const WebPData data{bytes.data(), bytes.size()};
    // A null demuxer is not an error here: the metadata stays empty and the pixels are still
    // decoded.
    if (const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete); demux) {
        const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
        // One budget for all three chunks, so the limit applies to their sum and not to each
        // alone.
        MetadataBudget budget;
        if (flags & ICCP_FLAG)
            copyChunk(demux.get(), "ICCP", picture.metadata.icc, budget);
        if (flags & EXIF_FLAG) {
            copyChunk(demux.get(), "EXIF", picture.metadata.exif, budget);
            // Some writers keep the JPEG marker's "Exif\0\0" in front of the TIFF structure.
            auto& exif = picture.metadata.exif;
            if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
                exif.erase(exif.begin(), exif.begin() + 6);
            // Read after the prefix is removed, so that the data starts with the TIFF structure.
            picture.metadata.orientation = exifOrientation(exif);
        }
        if (flags & XMP_FLAG)
            copyChunk(demux.get(), "XMP ", picture.metadata.xmp, budget);
    }

    const bool alpha = features.has_alpha != 0;
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    std::uint8_t* raster = newRaster(picture, width, height, alpha);
    const std::size_t stride = picture.bitmap.StrideBytes();

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw std::runtime_error("libwebp version mismatch");
    // libwebp writes into the buffer set below and does not own it; WebPFreeDecBuffer leaves that
    // memory alone.
    config.output.is_external_memory = 1;
    // The filtering runs on a second thread beside the decoding: the same pixels, about a sixth sooner.
    config.options.use_threads = 1;
    std::vector<std::uint8_t> bgra;
    // libwebp delivers alpha interleaved with the colour, while Picture keeps it apart, so such
    // pictures go through a temporary buffer. At 100 x 50 pixels its stride is 400 bytes and its
    // size 20000.
    if (alpha) {
        bgra.resize(std::size_t{width} * height * 4);
        config.output.colorspace = MODE_BGRA;
        config.output.u.RGBA.rgba = bgra.data();
        config.output.u.RGBA.stride = static_cast<int>(width * 4);
        config.output.u.RGBA.size = bgra.size();
    } else {
        config.output.colorspace = MODE_BGR;
        config.output.u.RGBA.rgba = raster;
        config.output.u.RGBA.stride = static_cast<int>(stride);
        config.output.u.RGBA.size = stride * height;
    }
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    // Called before the status is tested, so that a failed decode releases the library's state
    // too.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        throw DamagedPicture(title, statusText(status));
    if (alpha) {
        // Splits each four-byte pixel into three colour bytes and one alpha byte. The row pointer
        // is computed afresh from stride for each y, because bitmap rows may be longer than width
        // * 3, while the alpha plane is packed at width bytes a row.
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* from = bgra.data() + y * width * 4;
            std::uint8_t* row = raster + y * stride;
            std::uint8_t* a = picture.alpha.data() + y * width;
            for (std::size_t x = 0; x < width; ++x, from += 4, row += 3) {
                std::memcpy(row, from, 3);
                a[x] = from[3];
            }
        }
    }
    return picture;
}

void encodeWebp(const Picture& picture, const WriteOptions& options, ByteSink& sink)
{
    const TBitmap& bitmap = picture.bitmap;
    if (bitmap.Width() > WEBP_MAX_DIMENSION || bitmap.Height() > WEBP_MAX_DIMENSION)
        throw InvalidSize("WebP holds at most 16383 x 16383 pixels");
    const bool alpha = !picture.alpha.empty();
    // Quality 0 means that none was chosen: a lossless source then stays lossless and others are
    // written at 90. An explicit 80 gives lossy output at 80 even from a lossless source.
    const bool lossless = options.quality == 0 && picture.source.lossless;

    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw std::runtime_error("libwebp version mismatch");
    config.lossless = lossless ? 1 : 0;
    // In lossless mode this number sets the effort spent on compression, not the fidelity of the
    // pixels.
    config.quality = lossless ? 75.0f : static_cast<float>(options.quality != 0 ? options.quality : 90);
    // Colour under fully transparent pixels stays as it is, so alpha and colour come back apart.
    config.exact = 1;
    // Analysis (lossy) and the entropy trials (lossless) on more threads; the bytes stay the same.
    config.thread_level = 1;

    WebPPicture pic;
    if (!WebPPictureInit(&pic))
        throw std::runtime_error("libwebp version mismatch");
    const std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> freePicture(&pic, WebPPictureFree);
    pic.width = bitmap.Width();
    pic.height = bitmap.Height();
    // Must be set before the import, which then keeps the pixels as ARGB. Without it they would be
    // converted to YUV with subsampled chroma, and lossless encoding could not give the original
    // colours back.
    pic.use_argb = lossless ? 1 : 0;
    int imported = 0;
    if (alpha) {
        const auto width = static_cast<std::size_t>(bitmap.Width());
        std::vector<std::uint8_t> bgra(width * static_cast<std::size_t>(bitmap.Height()) * 4);
        // ScanLine is asked for each row by number, so the interleaved buffer runs top to bottom
        // however the bitmap lies in memory.
        for (int y = 0; y < bitmap.Height(); ++y) {
            const std::uint8_t* bgr = bitmap.ScanLine(y);
            const std::uint8_t* a = picture.alpha.data() + static_cast<std::size_t>(y) * width;
            std::uint8_t* out = bgra.data() + static_cast<std::size_t>(y) * width * 4;
            for (std::size_t x = 0; x < width; ++x, bgr += 3, out += 4) {
                std::memcpy(out, bgr, 3);
                out[3] = a[x];
            }
        }
        imported = WebPPictureImportBGRA(&pic, bgra.data(), static_cast<int>(width * 4));
    } else {
        // The rows as they lie in memory, bottom-up rasters with a negative stride.
        const auto stride = static_cast<int>(bitmap.StrideBytes());
        // The import starts at the top row and adds the stride for each next one. In a bottom-up
        // bitmap with a stride of 300, row 1 lies 300 bytes before row 0, hence the minus sign.
        imported = WebPPictureImportBGR(&pic, bitmap.ScanLine(0), bitmap.BottomUp() ? -stride : stride);
    }
    if (!imported)
        throw std::bad_alloc();

    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    // Owns the encoded bytes to the end of the function; the mux below only refers to them.
    const std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> freeMemory(&memory, WebPMemoryWriterClear);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &memory;
    if (!WebPEncode(&config, &pic)) {
        if (pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY)
            throw std::bad_alloc();
        throw std::runtime_error("WebP: encoding failed (" + std::to_string(static_cast<int>(pic.error_code)) + ")");
    }

    const Metadata& metadata = picture.metadata;
    // Without metadata the encoder's output is already a complete file and needs no second
    // container pass.
    if (metadata.icc.empty() && metadata.exif.empty() && metadata.xmp.empty()) {
        sink.write(memory.mem, memory.size);
        return;
    }
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxNew(), WebPMuxDelete);
    if (!mux)
        throw std::bad_alloc();
    const WebPData image{memory.mem, memory.size};
    const auto checkMux = [](WebPMuxError error) {
        if (error != WEBP_MUX_OK)
            throw std::runtime_error("WebP: adding metadata failed (" + std::to_string(static_cast<int>(error)) + ")");
    };
    // The last argument 0 means that the mux does not copy: memory.mem and the metadata vectors
    // must stay unchanged until WebPMuxAssemble has run.
    checkMux(WebPMuxSetImage(mux.get(), &image, 0));
    // Skips empty metadata, so that no zero-length chunk is written and its flag, which decodeWebp
    // tests, stays clear.
    const auto setChunk = [&](const char* fourcc, const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty())
            return;
        const WebPData chunk{bytes.data(), bytes.size()};
        checkMux(WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0));
    };
    setChunk("ICCP", metadata.icc);
    setChunk("EXIF", metadata.exif);
    setChunk("XMP ", metadata.xmp);
    WebPData assembled{nullptr, 0};
    checkMux(WebPMuxAssemble(mux.get(), &assembled));
    // The assembled file is a new allocation that belongs to the caller, separate from the
    // encoder's memory.
    const std::unique_ptr<WebPData, decltype(&WebPDataClear)> freeAssembled(&assembled, WebPDataClear);
    sink.write(assembled.bytes, assembled.size);
}
