// WebP through libwebp: still pictures, lossy or lossless, with alpha and ICC, EXIF and XMP chunks;
// animations are refused.
#pragma once

#include "codec.h"

Picture decodeWebp(ByteSource& source, const ReadOptions& options);
void encodeWebp(const Picture& picture, const WriteOptions& options, ByteSink& sink);
bool looksLikeWebp(std::span<const std::uint8_t> head);
