/*
 * Gives callers one way in for reading and writing pictures, whatever the format or storage. The
 * path and span overloads of readPicture wrap their input in a ByteSource and meet in the overload
 * that sniffs the head and hands the source to the matching codec. Writing takes the format from
 * the caller and sends the codec's output to a file or a vector. fitToFormat edits a picture in
 * place and can be run before writing. The TBitmap calls at the end go straight to the BMP coder,
 * without sniffing.
 */
#include "imageio.h"

#include "atomicfile.h"
#include "bmpcodec.h"
#include "errors.h"
#include "messages.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

Picture emptyPicture()
{
    Picture picture;
    picture.bitmap.ResetRaster(0, 0, pf24bit, 24, true);
    return picture;
}

} // namespace

Picture readPicture(ByteSource& source, const ReadOptions& options)
{
    // Must come before sniffing, which would otherwise be given an empty head for zero-length
    // input.
    if (source.size() == 0)
        return emptyPicture();
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t got = source.readAt(0, head.data(), head.size());
    // The span covers just the bytes read: a 10-byte source gives a 10-byte head, so the array's
    // zero padding is not mistaken for content.
    const Codec* codec = sniffCodec({head.data(), got});
    if (codec == nullptr)
        throw NotAPicture();
    return codec->read(source, options);
}

ImageFormat sniffFile(const std::string& path)
{
    try {
        FileSource source(path);
        std::array<std::uint8_t, headBytes> head{};
        const std::size_t got = source.readAt(0, head.data(), head.size());
        const Codec* codec = sniffCodec({head.data(), got});
        return codec != nullptr ? codec->format : ImageFormat::Bmp;
    } catch (const std::exception&) {
        // A failed open or read is swallowed here, so a BMP answer does not prove that the file
        // exists or is a BMP.
        return ImageFormat::Bmp;
    }
}

Picture readPicture(const std::string& path, const ReadOptions& options)
{
    FileSource source(path);
    return readPicture(source, options);
}

Picture readPicture(std::span<const std::uint8_t> bytes, const ReadOptions& options)
{
    MemorySource source(bytes);
    return readPicture(source, options);
}

void writePicture(const Picture& picture, ImageFormat format, const std::string& path, const WriteOptions& options)
{
    const Codec& codec = codecFor(format);
    writeFileAtomically(path, [&](ByteSink& sink) { codec.write(picture, options, sink); });
}

std::vector<std::uint8_t> writePicture(const Picture& picture, ImageFormat format, const WriteOptions& options)
{
    std::vector<std::uint8_t> bytes;
    if (format == ImageFormat::Bmp)
        if (const std::uint64_t size = bmpEncodedSize(picture.bitmap); size <= std::numeric_limits<std::uint32_t>::max())
            bytes.reserve(static_cast<std::size_t>(size));
    VectorSink sink(bytes);
    codecFor(format).write(picture, options, sink);
    return bytes;
}

std::vector<std::string> fitToFormat(Picture& picture, ImageFormat format, bool strip)
{
    const unsigned holds = codecFor(format).holds;
    std::vector<std::string> notes;
    // Does nothing when the item is absent or the format has its bit in holds; otherwise clears
    // the item and adds one note.
    const auto leaveOut = [&](bool present, unsigned needs, MessageId item, auto&& clear) {
        if (!present || (holds & needs) != 0)
            return;
        clear();
        notes.push_back(withPath(text(MessageId::NoteLeftOut), text(item)));
    };
    Metadata& metadata = picture.metadata;
    // Done before the checks below, so they find the metadata empty and add no notes. Alpha and
    // later pages are not metadata and are still checked.
    if (strip)
        metadata = Metadata{};
    leaveOut(!picture.alpha.empty(), HoldsAlpha, MessageId::ItemAlpha, [&] {
        picture.alpha.clear();
        for (Page& page : picture.morePages)
            page.alpha.clear();
    });
    // The result is RGB whatever the source was: a grey or CMYK profile would describe other data.
    if (!metadata.icc.empty() && (holds & HoldsIcc) != 0 && iccColourSpace(metadata.icc) != "RGB ") {
        // Leaves the profile empty, so the ItemIcc check below cannot add a second note for it.
        metadata.icc.clear();
        notes.push_back(withPath(text(MessageId::NoteLeftOut), text(MessageId::ItemIccOtherSpace)));
    }
    leaveOut(!metadata.icc.empty(), HoldsIcc, MessageId::ItemIcc, [&] { metadata.icc.clear(); });
    leaveOut(!metadata.exif.empty(), HoldsExif, MessageId::ItemExif, [&] { metadata.exif.clear(); });
    leaveOut(!metadata.xmp.empty(), HoldsXmp, MessageId::ItemXmp, [&] { metadata.xmp.clear(); });
    leaveOut(!metadata.text.empty(), HoldsText, MessageId::ItemText, [&] { metadata.text.clear(); });
    leaveOut(!picture.morePages.empty(), HoldsPages, MessageId::ItemPages, [&] { picture.morePages.clear(); });
    return notes;
}

void LoadFromFile(TBitmap& bitmap, const std::string& path)
{
    FileSource source(path);
    // The assignment happens after decoding returns, so an exception leaves the caller's bitmap as
    // it was.
    bitmap = decodeBmp(source);
}

void LoadFromMemory(TBitmap& bitmap, std::span<const std::uint8_t> bytes)
{
    MemorySource source(bytes);
    bitmap = decodeBmp(source);
}

void SaveToFile(const TBitmap& bitmap, const std::string& path)
{
    writeFileAtomically(path, [&](ByteSink& sink) { encodeBmp(bitmap, sink); });
}

std::vector<std::uint8_t> SaveToMemory(const TBitmap& bitmap)
{
    std::vector<std::uint8_t> bytes;
    // Reserving just saves regrowth; a size beyond 32 bits skips it and encodeBmp still runs.
    if (const std::uint64_t size = bmpEncodedSize(bitmap); size <= std::numeric_limits<std::uint32_t>::max())
        bytes.reserve(static_cast<std::size_t>(size));
    VectorSink sink(bytes);
    encodeBmp(bitmap, sink);
    return bytes;
}
