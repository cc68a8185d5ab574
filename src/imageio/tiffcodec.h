// TIFF through libtiff: grey, palette, RGB and CMYK at 1 to 16 bits, strips or tiles, alpha
// associated or not, one page or all; written as 8-bit RGB(A) in a lossless scheme.
#pragma once

#include "codec.h"
#include "rowio.h"

#include <memory>

Picture decodeTiff(ByteSource& source, const ReadOptions& options);
void encodeTiff(const Picture& picture, const WriteOptions& options, ByteSink& sink);
bool looksLikeTiff(std::span<const std::uint8_t> head);

// The row reader and writer that decodeTiff and encodeTiff run on (see rowio.h): the first page.
std::unique_ptr<RowReader> openTiffRows(ByteSource& source, const ReadOptions& options);
std::unique_ptr<RowWriter> openTiffRowWriter(const Picture& picture, std::uint32_t width, std::uint32_t height,
                                             bool alpha, const WriteOptions& options, ByteSink& sink);
// The most such a writer holds at once (its rows in strips and batches, its encoders), known before
// it is opened.
std::size_t tiffRowWriterHeldBytes(const Picture& picture, std::uint32_t width, std::uint32_t height, bool alpha,
                                   const WriteOptions& options);
