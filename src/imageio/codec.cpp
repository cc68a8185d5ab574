#include "codec.h"

#include "bmpcodec.h"

#include <stdexcept>

namespace {

Picture readBmp(ByteSource& source) { return Picture{decodeBmp(source), ImageFormat::Bmp}; }

void writeBmp(const Picture& picture, ByteSink& sink) { encodeBmp(picture.bitmap, sink); }

constexpr Codec all[] = {
    {ImageFormat::Bmp, "bmp", ".bmp", looksLikeBmp, readBmp, writeBmp},
};

} // namespace

std::span<const Codec> codecs() { return all; }

const Codec& codecFor(ImageFormat format)
{
    for (const Codec& codec : all)
        if (codec.format == format)
            return codec;
    throw std::invalid_argument("no codec for this picture format");
}

const Codec* sniffCodec(std::span<const std::uint8_t> head)
{
    for (const Codec& codec : all)
        if (codec.sniff(head))
            return &codec;
    return nullptr;
}
