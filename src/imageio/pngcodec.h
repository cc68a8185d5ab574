// PNG through libspng: every colour type and depth read to 24 bits (16-bit samples keep their high
// byte) with alpha apart; written as 8-bit RGB or RGBA by PngIdatWriter, at WriteOptions::pngLevel.
#pragma once

#include "codec.h"
#include "pngdeflate.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

Picture decodePng(ByteSource& source, const ReadOptions& options);
void encodePng(const Picture& picture, const WriteOptions& options, ByteSink& sink);
bool looksLikePng(std::span<const std::uint8_t> head);

// A PNG read a band of rows at a time, each row as decodePng gives it. Throws as decodePng does.
class PngRowReader {
public:
    explicit PngRowReader(ByteSource& source);
    ~PngRowReader();
    PngRowReader(const PngRowReader&) = delete;
    PngRowReader& operator=(const PngRowReader&) = delete;

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    bool alpha() const { return m_alpha; }
    // Interlaced rows come pass by pass: such a picture is read whole (decodePng).
    bool interlaced() const { return m_interlaced; }
    // Learns the metadata as decodePng does, which asks libspng for it once the pixels are
    // decoded (what libspng keeps of damaged chunks depends on that), from a copy of the file
    // whose pixel data is one pixel. False (no metadata) when the chunks are not in the order that
    // allows it (anything between two IDAT chunks, no end) or take too much memory.
    bool readMetadata();
    // The metadata, once readMetadata has read it.
    const Metadata& metadata() const { return m_metadata; }
    // After the last row: whether libspng, asked now as decodePng asks it, gives that metadata (a
    // fault at the end of the pixel data can make it drop what it had).
    bool sameMetadataAfterRows();
    // The next rows as 24-bit pixels (step bytes apart) and their alpha (width bytes a row, when
    // the picture has alpha).
    void readRows(int rows, std::uint8_t* bgr, std::ptrdiff_t step, std::uint8_t* alpha);

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    bool m_alpha = false;
    bool m_interlaced = false;
    bool m_started = false;
    Metadata m_metadata;
};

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

    // The most such a writer holds at once, known before it is opened.
    static std::size_t heldBytes(std::uint32_t width, std::uint32_t height, bool alpha, const WriteOptions& options);

private:
    ByteSink& m_sink;
    std::size_t m_width;
    bool m_alpha;
    std::optional<PngIdatWriter> m_idat;
};
