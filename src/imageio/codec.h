// The picture formats Tomarel reads and writes, each a codec chosen by content for reading and by
// name for writing.
#pragma once

#include "bitmap.h"
#include "bytesink.h"
#include "bytesource.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

enum class ImageFormat { Bmp };

// What a reader gives: the raster in the file's own pixel format, and the format it came in.
struct Picture {
    TBitmap bitmap;
    ImageFormat format = ImageFormat::Bmp;
};

struct Codec {
    ImageFormat format;
    std::string_view name;      // "bmp": the spelling options take
    std::string_view extension; // ".bmp": the extension a result of this format gets
    // Whether the first bytes of a file (as many as there are, up to headBytes) are this format's.
    bool (*sniff)(std::span<const std::uint8_t> head);
    Picture (*read)(ByteSource& source);
    void (*write)(const Picture& picture, ByteSink& sink);
};

// How many leading bytes sniffing looks at.
inline constexpr std::size_t headBytes = 64;

// Every codec of this build.
std::span<const Codec> codecs();
const Codec& codecFor(ImageFormat format);
// The codec whose format the content shows; nullptr when none reads it.
const Codec* sniffCodec(std::span<const std::uint8_t> head);
