// JPEG through libjpeg-turbo's libjpeg API: grey, YCbCr and CMYK (Adobe's inverted too) read
// straight into a 24-bit raster; written as YCbCr with the source's sampling and estimated quality.
#pragma once

#include "codec.h"

Picture decodeJpeg(ByteSource& source, const ReadOptions& options);
void encodeJpeg(const Picture& picture, const WriteOptions& options, ByteSink& sink);
bool looksLikeJpeg(std::span<const std::uint8_t> head);

// The quality 1..100 whose scaled standard tables come nearest to these (natural order; chroma may
// be null), as a libjpeg-style encoder would have made them.
int estimateJpegQuality(const std::uint16_t* luma, const std::uint16_t* chroma);
