/*
 * Chooses between the JPEG and TIFF row code, by the source's first bytes when reading and by the
 * requested format when writing. The codec calls are compiled only with TOMAREL_WITH_CODECS;
 * without it nothing opens, and callers get the same nullptr, false or 0 as for a format that has
 * no row code.
 */
#include "rowio.h"

#ifdef TOMAREL_WITH_CODECS
#include "jpegcodec.h"
#include "tiffcodec.h"
#endif

#include <array>

std::unique_ptr<RowReader> openRowReader(ByteSource& source, const ReadOptions& options)
{
    std::array<std::uint8_t, headBytes> head{};
    // A source shorter than headBytes gives a smaller got, and only that many bytes are sniffed,
    // so the zeros filling head never count as file data.
    const std::size_t got = source.readAt(0, head.data(), head.size());
    const Codec* codec = sniffCodec({head.data(), got});
    if (codec == nullptr)
        return nullptr;
#ifdef TOMAREL_WITH_CODECS
    if (codec->format == ImageFormat::Jpeg)
        return openJpegRows(source);
    // This can still give nullptr, for instance when options.allPages is set and the file has
    // several pages.
    if (codec->format == ImageFormat::Tiff)
        return openTiffRows(source, options);
#else
    (void)options;
#endif
    return nullptr;
}

bool writesRows(ImageFormat format)
{
#ifdef TOMAREL_WITH_CODECS
    // Must name the same formats as the branches of openRowWriter and rowWriterHeldBytes.
    return format == ImageFormat::Jpeg || format == ImageFormat::Tiff;
#else
    (void)format;
    return false;
#endif
}

std::unique_ptr<RowWriter> openRowWriter(ImageFormat format, const Picture& info, std::uint32_t width,
                                         std::uint32_t height, bool alpha, const WriteOptions& options, ByteSink& sink)
{
#ifdef TOMAREL_WITH_CODECS
    if (format == ImageFormat::Jpeg)
        return openJpegRowWriter(info, width, height, options, sink);
    if (format == ImageFormat::Tiff)
        return openTiffRowWriter(info, width, height, alpha && (codecFor(format).holds & HoldsAlpha) != 0, options,
                                 sink);
#else
    (void)format, (void)info, (void)width, (void)height, (void)alpha, (void)options, (void)sink;
#endif
    return nullptr;
}

std::size_t rowWriterHeldBytes(ImageFormat format, const Picture& info, std::uint32_t width, std::uint32_t height,
                               bool alpha, const WriteOptions& options)
{
#ifdef TOMAREL_WITH_CODECS
    if (format == ImageFormat::Jpeg)
        return jpegRowWriterHeldBytes(width);
    // Alpha is masked as in openRowWriter, because it changes the plan: at width 1000, rows take
    // 4000 bytes and strips 65 rows with alpha, 3000 and 87 without.
    if (format == ImageFormat::Tiff)
        return tiffRowWriterHeldBytes(info, width, height, alpha && (codecFor(format).holds & HoldsAlpha) != 0, options);
#else
    (void)format, (void)info, (void)width, (void)height, (void)alpha, (void)options;
#endif
    return 0;
}

std::unique_ptr<CoefficientTinter> openCoefficientTinter(ByteSource& source)
{
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t got = source.readAt(0, head.data(), head.size());
    const Codec* codec = sniffCodec({head.data(), got});
    if (codec == nullptr || codec->format != ImageFormat::Jpeg)
        return nullptr;
#ifdef TOMAREL_WITH_CODECS
    return openJpegCoefficients(source);
#else
    return nullptr;
#endif
}
