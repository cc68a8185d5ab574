// JPEG through libjpeg-turbo's libjpeg API: grey, YCbCr and CMYK (Adobe's inverted too) read
// straight into a 24-bit raster; written as YCbCr with the source's sampling and estimated quality.
#pragma once

#include "codec.h"
#include "rowio.h"

#include <memory>

Picture decodeJpeg(ByteSource& source, const ReadOptions& options);
void encodeJpeg(const Picture& picture, const WriteOptions& options, ByteSink& sink);
bool looksLikeJpeg(std::span<const std::uint8_t> head);

// The row reader and writer that decodeJpeg and encodeJpeg run on (see rowio.h).
std::unique_ptr<RowReader> openJpegRows(ByteSource& source);
std::unique_ptr<RowWriter> openJpegRowWriter(const Picture& picture, std::uint32_t width, std::uint32_t height,
                                             const WriteOptions& options, ByteSink& sink);
// The most such a writer of rows width pixels long holds at once, known before it is opened.
std::size_t jpegRowWriterHeldBytes(std::uint32_t width);

// The coefficient route of a JPEG source (see rowio.h).
std::unique_ptr<CoefficientTinter> openJpegCoefficients(ByteSource& source);

// The quality 1..100 whose scaled standard tables come nearest to these (natural order; chroma may
// be null), as a libjpeg-style encoder would have made them.
int estimateJpegQuality(const std::uint16_t* luma, const std::uint16_t* chroma);
