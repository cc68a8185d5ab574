/*
 * Gathers the reader and writer of each picture format into one constant table, which the lookups
 * search from top to bottom. Reading starts with sniffCodec on a file's first bytes, writing with
 * codecNamed or codecFor; the Codec they give holds the functions to call. Without
 * TOMAREL_WITH_CODECS the table holds BMP alone, and lookups for the other formats fail.
 */
#include "codec.h"

#include "bmpcodec.h"
#ifdef TOMAREL_WITH_CODECS
#include "jpegcodec.h"
#include "pngcodec.h"
#include "tiffcodec.h"
#include "webpcodec.h"
#endif

#include <stdexcept>

namespace {

Picture readBmp(ByteSource& source, const ReadOptions&)
{
    // format keeps its default, Bmp, which is what writeBmp tests to leave its two defaults in
    // place.
    Picture picture;
    picture.bitmap = decodeBmp(source);
    return picture;
}

// A BMP of a BMP source keeps today's fixed header fields; another format's resolution goes into
// them as pixels per metre.
void writeBmp(const Picture& picture, const WriteOptions&, ByteSink& sink)
{
    std::uint32_t x = 2835;
    std::uint32_t y = 2835;
    if (const auto& r = picture.metadata.resolution; r && picture.format != ImageFormat::Bmp) {
        const auto px = pixelsPerMetre(r->x, r->unit);
        const auto py = pixelsPerMetre(r->y, r->unit);
        // Both axes change or neither: if one has no conversion or exceeds a signed 32-bit field,
        // the default pair stays.
        if (px && py && *px <= 0x7FFFFFFF && *py <= 0x7FFFFFFF) {
            x = *px;
            y = *py;
        }
    }
    encodeBmp(picture.bitmap, sink, x, y);
}

constexpr unsigned metadataTags = HoldsIcc | HoldsExif | HoldsXmp | HoldsResolution;

constexpr Codec all[] = {
    {ImageFormat::Bmp, "bmp", ".bmp", "BMP", HoldsResolution, looksLikeBmp, readBmp, writeBmp},
#ifdef TOMAREL_WITH_CODECS
    {ImageFormat::Png, "png", ".png", "PNG", HoldsAlpha | metadataTags | HoldsText, looksLikePng, decodePng, encodePng},
    {ImageFormat::Jpeg, "jpeg", ".jpg", "JPEG", metadataTags, looksLikeJpeg, decodeJpeg, encodeJpeg},
    {ImageFormat::Webp, "webp", ".webp", "WebP", HoldsAlpha | HoldsIcc | HoldsExif | HoldsXmp, looksLikeWebp,
     decodeWebp, encodeWebp},
    {ImageFormat::Tiff, "tiff", ".tif", "TIFF", HoldsAlpha | HoldsIcc | HoldsXmp | HoldsResolution | HoldsPages,
     looksLikeTiff, decodeTiff, encodeTiff},
#endif
};

} // namespace

std::span<const Codec> codecs() { return all; }

const Codec& codecFor(ImageFormat format)
{
    for (const Codec& codec : all)
        if (codec.format == format)
            return codec;
    // A reference cannot say "none", so a missing format throws where the other lookups give
    // nullptr.
    throw std::invalid_argument("no codec for this picture format in this build");
}

const Codec* codecNamed(std::string_view name)
{
    if (name == "jpg")
        name = "jpeg";
    else if (name == "tif")
        name = "tiff";
    for (const Codec& codec : all)
        if (codec.name == name)
            return &codec;
    return nullptr;
}

const Codec* sniffCodec(std::span<const std::uint8_t> head)
{
    // The first match wins, so the table's order decides if two sniffers accept the same bytes.
    for (const Codec& codec : all)
        if (codec.sniff(head))
            return &codec;
    return nullptr;
}
