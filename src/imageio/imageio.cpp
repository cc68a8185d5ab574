#include "imageio.h"

#include "atomicfile.h"
#include "bmpcodec.h"
#include "errors.h"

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

Picture readPicture(ByteSource& source)
{
    if (source.size() == 0)
        return emptyPicture();
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t got = source.readAt(0, head.data(), head.size());
    const Codec* codec = sniffCodec({head.data(), got});
    if (codec == nullptr)
        throw InvalidBitmap();
    return codec->read(source);
}

Picture readPicture(const std::string& path)
{
    FileSource source(path);
    return readPicture(source);
}

Picture readPicture(std::span<const std::uint8_t> bytes)
{
    MemorySource source(bytes);
    return readPicture(source);
}

void writePicture(const Picture& picture, ImageFormat format, const std::string& path)
{
    const Codec& codec = codecFor(format);
    writeFileAtomically(path, [&](ByteSink& sink) { codec.write(picture, sink); });
}

std::vector<std::uint8_t> writePicture(const Picture& picture, ImageFormat format)
{
    std::vector<std::uint8_t> bytes;
    if (format == ImageFormat::Bmp)
        if (const std::uint64_t size = bmpEncodedSize(picture.bitmap); size <= std::numeric_limits<std::uint32_t>::max())
            bytes.reserve(static_cast<std::size_t>(size));
    VectorSink sink(bytes);
    codecFor(format).write(picture, sink);
    return bytes;
}

void LoadFromFile(TBitmap& bitmap, const std::string& path)
{
    FileSource source(path);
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
    if (const std::uint64_t size = bmpEncodedSize(bitmap); size <= std::numeric_limits<std::uint32_t>::max())
        bytes.reserve(static_cast<std::size_t>(size));
    VectorSink sink(bytes);
    encodeBmp(bitmap, sink);
    return bytes;
}
