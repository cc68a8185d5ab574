// PNG through libspng: every colour type and depth read to 24 bits (16-bit samples keep their high
// byte) with alpha apart; written as 8-bit RGB or RGBA, deflate level 6.
#pragma once

#include "codec.h"

Picture decodePng(ByteSource& source, const ReadOptions& options);
void encodePng(const Picture& picture, const WriteOptions& options, ByteSink& sink);
bool looksLikePng(std::span<const std::uint8_t> head);
