// PNG through libspng: every colour type and depth read to 24 bits (16-bit samples keep their high
// byte) with alpha apart; written as 8-bit RGB or RGBA by PngIdatWriter, at WriteOptions::pngLevel.
#pragma once

#include "codec.h"
#include "pngdeflate.h"

#include <cstddef>
#include <cstdint>
#include <optional>

Picture decodePng(ByteSource& source, const ReadOptions& options);
void encodePng(const Picture& picture, const WriteOptions& options, ByteSink& sink);
bool looksLikePng(std::span<const std::uint8_t> head);

// A PNG file written a band of rows at a time: the chunks before the pixel data first (the header,
// then the metadata as encodePng writes it), the rows as they come, the end on finish. The bytes
// are encodePng's for the same picture, metadata and options.
class PngRowWriter {
public:
    PngRowWriter(ByteSink& sink, std::uint32_t width, std::uint32_t height, bool alpha, const Metadata& metadata,
                 const WriteOptions& options);
    // rows of 24-bit pixels, the first at bgr and each next step bytes on, with their alpha (width
    // bytes a row, the rows one after another) when the picture has alpha.
    void write(const std::uint8_t* bgr, std::ptrdiff_t step, const std::uint8_t* alpha, int rows);
    void finish();

private:
    ByteSink& m_sink;
    std::size_t m_width;
    bool m_alpha;
    std::optional<PngIdatWriter> m_idat;
};
