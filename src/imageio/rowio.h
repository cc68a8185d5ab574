// Pictures read and written a few rows at a time, top row first, for the formats whose files allow
// it: what a job needs that never holds the whole raster. The bytes and the failures are those of
// the whole-picture reader and writer of the format, which run on the same code.
#pragma once

#include "bytesink.h"
#include "bytesource.h"
#include "codec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class RowReader {
public:
    virtual ~RowReader() = default;

    // What the whole-picture reader gives besides the pixels: format, metadata, source properties.
    // Its bitmap stays empty and its alpha too.
    Picture& info() { return m_info; }
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    bool hasAlpha() const { return m_alpha; }
    // What the reader holds on its own while it reads (the library's buffers too, near enough).
    virtual std::size_t heldBytes() const = 0;

    // The next count rows: 24-bit rows stride bytes apart into bgr (the bytes after each row's
    // pixels stay), and width bytes each into alpha when the picture has alpha (else alpha is
    // unused). Rows the data lacks are black, as the whole-picture reader leaves them.
    virtual void read(std::uint8_t* bgr, std::size_t stride, std::uint8_t* alpha, std::uint32_t count) = 0;
    // After the last row: what shows only at the end (damaged data) throws here.
    virtual void finish() = 0;

protected:
    Picture m_info;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    bool m_alpha = false;
};

class RowWriter {
public:
    virtual ~RowWriter() = default;
    // The next count rows, as RowReader::read gives them (stride negative for rows bottom-up; alpha only when the writer was opened with it).
    virtual void write(const std::uint8_t* bgr, std::ptrdiff_t stride, const std::uint8_t* alpha, std::uint32_t count) = 0;
    // After the last row: the rest of the file.
    virtual void finish() = 0;
    // What the writer holds on its own while it writes.
    virtual std::size_t heldBytes() const = 0;
};

// A reader of the first page of a JPEG or TIFF source, or nullptr when its rows cannot be read in
// order without holding them all (progressive and multi-scan JPEG; TIFF that only libtiff's RGBA
// interface reads, separate planes, more pages asked for) or the format has none. The header's
// failures are the whole-picture reader's. source must outlive the reader.
std::unique_ptr<RowReader> openRowReader(ByteSource& source, const ReadOptions& options = {});

// Whether openRowWriter writes format.
bool writesRows(ImageFormat format);

// A writer of a file of format with info's metadata and source properties (as fitToFormat left them;
// its bitmap is not looked at), width × height pixels, with alpha when asked and the format holds it.
// It writes as the whole-picture writer writes that picture, byte for byte; what it must leave out
// goes to options.note as there. A TIFF goes into the sink as it grows only when the sink
// canWriteAt (its header is finished last); else it is held until finish. nullptr when the format
// has no row writer.
std::unique_ptr<RowWriter> openRowWriter(ImageFormat format, const Picture& info, std::uint32_t width,
                                         std::uint32_t height, bool alpha, const WriteOptions& options, ByteSink& sink);

// What openRowWriter's writer of these arguments holds at most, for a memory budget to count before
// it is opened (0 when the format has no row writer).
std::size_t rowWriterHeldBytes(ImageFormat format, const Picture& info, std::uint32_t width, std::uint32_t height,
                               bool alpha, const WriteOptions& options);

// A JPEG written from a JPEG's quantised DCT blocks, no pixel decoded: luma's blocks and table
// kept as they are, every block of the two chroma components one DC level (the tint: Cb and Cr,
// rounded to the step of their table) and no AC. A grey source gains the two chroma components
// (4:4:4, the standard chroma table at its estimated quality); the result is baseline without
// restart markers, as the pixel writer writes it.
class CoefficientTinter {
public:
    virtual ~CoefficientTinter() = default;
    // What the whole-picture reader gives besides the pixels, as RowReader::info.
    virtual Picture& info() = 0;
    // Why the source's kind cannot go this way ("CMYK", "12-bit samples"), or empty when it can.
    virtual const std::string& refusal() const = 0;
    // What reading every block holds.
    virtual std::size_t heldBytes() const = 0;
    // Reads every block; damaged data throws here, as the whole-picture reader would.
    virtual void read() = 0;
    // The file with info's metadata (as fitToFormat left it), written as the pixel writer writes
    // it, notes of what is left out to options.note. Without read first, a single-scan source is read
    // on a second thread while the rows read so far are written when options.threads is 2 or more
    // (the same bytes; damaged data then throws after part of the file is in sink), else read whole
    // first. Luma coefficients beyond 8-bit samples' range (a damaged file's) are clamped into it.
    virtual void write(std::uint8_t cb, std::uint8_t cr, const WriteOptions& options, ByteSink& sink) = 0;
};

// The reader after the header of a JPEG source (with the whole-picture reader's failures), or
// nullptr when the source is not a JPEG or the build has no JPEG codec. source must outlive it.
std::unique_ptr<CoefficientTinter> openCoefficientTinter(ByteSource& source);
