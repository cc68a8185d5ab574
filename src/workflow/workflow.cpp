/*
 * Carries a job from its input to the saved result and supplies the steps the window's previews
 * share. run refuses what it can before reading, offers the job to the band-by-band routes, and
 * otherwise loads a whole picture, tones it, resizes it and encodes it, in that order. Pictures
 * are brought to 24 bits as they are loaded. Cancellation is an exception thrown between steps,
 * between pieces of output and from the resampler's progress callback; that callback carries no
 * context, so resize leaves the observer in a thread-local pointer while it works.
 */
#include "workflow.h"

#include "color.h"
#include "errors.h"
#include "imageio.h"
#include "messages.h"
#include "naming.h"
#include "parallel.h"
#include "stream.h"
#include "stream_rows.h"
#include "streampng.h"
#include "stretchrows.h"
#include "stretchf.h"
#include "tonerows.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace workflow {

namespace {

// The resampler reports through a plain function; the observer of the resize running on this thread
// is found here.
thread_local const Observer* activeObserver = nullptr;

// Cancellation leaves as an exception, so the code between here and the caller needs no result to
// test. An observer without the callback cannot cancel.
void checkCancelled(const Observer& observer)
{
    if (observer.cancelled && observer.cancelled())
        throw Cancelled();
}

// stretchRows reports on its calling thread only, which is the thread where resize set
// activeObserver; a report from a worker thread would find null and be dropped. The percentage
// goes out before the cancellation check, whose exception then ends the resampler's pass.
void reportPercent(std::int32_t percent)
{
    const Observer* observer = activeObserver;
    if (observer == nullptr)
        return;
    if (observer->progress)
        observer->progress(percent);
    checkCancelled(*observer);
}

// Rounds to the nearest whole unit by adding a half before the cast cuts the fraction: 1,572,864
// bytes are 1.5 MiB, become 2.0 and print as 2 MiB. Less than half a MiB prints as 0 MiB.
std::string mebibytes(std::uint64_t bytes)
{
    constexpr double mib = 1024.0 * 1024.0;
    return std::to_string(static_cast<std::uint64_t>(static_cast<double>(bytes) / mib + 0.5)) + " MiB";
}

// For 40000 x 30000 and a need of 3,600,000,000 bytes the English text starts "40000 x 30000 (3433
// MiB, limit", followed by the limit in the same unit.
std::string resizeSizes(Size size, std::uint64_t needBytes, std::uint64_t limitBytes)
{
    const bool japanese = currentLanguage() == Language::Japanese;
    return std::to_string(size.width) + " x " + std::to_string(size.height) + " (" + mebibytes(needBytes) +
           (japanese ? "、上限 " : ", limit ") + mebibytes(limitBytes) + ")";
}

// Large writes in pieces, asking between them whether to stop.
class WatchedSink final : public ByteSink {
public:
    WatchedSink(ByteSink& sink, const Observer& observer) : m_sink(sink), m_observer(observer) {}
    void write(const std::uint8_t* bytes, std::size_t count) override
    {
        // Pieces of 4 MiB bound how much is written after a cancellation: a 10 MiB write goes out
        // as 4, 4 and 2 MiB with a check before each. A write of no bytes neither checks nor
        // reaches the inner sink.
        constexpr std::size_t piece = std::size_t{4} << 20;
        while (count > 0) {
            checkCancelled(m_observer);
            const std::size_t n = std::min(count, piece);
            m_sink.write(bytes, n);
            bytes += n;
            count -= n;
        }
    }

private:
    // Both are borrowed, so the sink and the observer must outlive this wrapper; its users here
    // build it inside the produce callback.
    ByteSink& m_sink;
    const Observer& m_observer;
};

std::string standardName(MessageId id) { return std::string(text(id)); }

// The format the first bytes show; BMP when none (the reader says what is wrong).
ImageFormat sniffedFormat(ByteSource& source)
{
    std::array<std::uint8_t, headBytes> head{};
    // A short file fills only part of head, so the codec test gets the count really read and never
    // judges the zeros behind it.
    const std::size_t got = source.readAt(0, head.data(), head.size());
    const Codec* codec = sniffCodec({head.data(), got});
    return codec != nullptr ? codec->format : ImageFormat::Bmp;
}

// The length of a pipe is not known beforehand, so the buffer grows as bytes arrive and is cut to
// the bytes used at the end.
std::vector<std::uint8_t> readStandardInput(const Observer& observer)
{
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;
    for (;;) {
        // Keeps at least 64 KiB free before each read. The buffer starts at 1 MiB and doubles to 2
        // MiB once more than 983,040 bytes are used. Room is never zero, so a read that returns 0
        // means the end of the input and not an empty request.
        if (bytes.size() - used < (std::size_t{1} << 16))
            bytes.resize(std::max<std::size_t>(bytes.size() * 2, std::size_t{1} << 20));
        const ::ssize_t got = ::read(STDIN_FILENO, bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            // An interrupted read has taken no bytes, so trying again loses nothing. The check
            // lets a signal that asks for a stop end a wait for input that may never come.
            if (errno == EINTR) {
                checkCancelled(observer);
                continue;
            }
            throw FileOpenError(standardName(MessageId::StandardInput), std::error_code(errno, std::system_category()));
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return bytes;
}

Picture loadStandardInput(const Observer& observer, const ReadOptions& options)
{
    const std::vector<std::uint8_t> bytes = readStandardInput(observer);
    return loadPicture(std::span<const std::uint8_t>(bytes), options);
}

void writeStandardOutput(const std::function<void(ByteSink&)>& produce, const WriteRules& rules)
{
    const std::string name = standardName(MessageId::StandardOutput);
    // Catches input and output redirected to one file before the first byte goes out. When the
    // rules carry no identity for the input there is nothing to compare, and the test is skipped.
    if (rules.notSameAs && fileIdOfDescriptor(STDOUT_FILENO) == rules.notSameAs)
        throw FileCreateError(name, std::string(text(MessageId::SameAsInput)));
    try {
        DescriptorSink out(STDOUT_FILENO);
        produce(out);
    } catch (const std::system_error& error) {
        // Only system errors are restated as a failure of standard output; other exceptions, among
        // them those of the writer, pass through as they are.
        throw FileCreateError(name, error.code());
    }
}

void writeStandardOutput(const Picture& picture, ImageFormat format, const WriteOptions& options, const WriteRules& rules,
                         const Observer& observer)
{
    writeStandardOutput(
        [&](ByteSink& out) {
            WatchedSink sink(out, observer);
            codecFor(format).write(picture, options, sink);
        },
        rules);
}

} // namespace

ResizeTooLarge::ResizeTooLarge(Size size, std::uint64_t needBytes, std::uint64_t limitBytes)
    : TomarelError(MessageId::ResizeTooLarge,
                   withPath(text(MessageId::ResizeTooLarge), resizeSizes(size, needBytes, limitBytes)))
{
}

// Counts the bytes of a 24-bit raster, row stride included, in 64 bits, since the product can
// exceed an int. A raster exactly at the limit passes, and a negative height counts as zero.
void requireRasterWithinLimit(Size size)
{
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(rowStride(size.width, 24)) * static_cast<std::uint64_t>(std::max(size.height, 0));
    const std::uint64_t limit = maxImageBytes();
    if (bytes > limit)
        throw ResizeTooLarge(size, bytes, limit);
}

void to24Bits(TBitmap& bitmap)
{
    if (bitmap.PixelFormat() != pf24bit) {
        bitmap.SetPixelFormat(pf24bit);
        bitmap.ReleasePalette();
    }
}

Picture loadPicture(const std::string& path, const ReadOptions& options)
{
    Picture picture = readPicture(path, options);
    to24Bits(picture.bitmap);
    return picture;
}

Picture loadPicture(std::span<const std::uint8_t> bytes, const ReadOptions& options)
{
    Picture picture = readPicture(bytes, options);
    to24Bits(picture.bitmap);
    return picture;
}

Picture loadPicture(ByteSource& source, const ReadOptions& options)
{
    Picture picture = readPicture(source, options);
    to24Bits(picture.bitmap);
    return picture;
}

void requirePixels(const TBitmap& bitmap)
{
    if (bitmap.Empty())
        throw EmptyPicture();
}

// Takes one of three routes: the colour unit's own function on one thread, rows toned in place
// when the raster is unshared, or a copy toned as it is made when it is shared.
void tone(TBitmap& bitmap, const Toning& toning)
{
    if (!toning.tone || bitmap.Width() == 0)
        return;
    const int height = bitmap.Height();
    const unsigned threads = threadsFor(static_cast<std::uint64_t>(bitmap.StrideBytes()) * static_cast<std::uint64_t>(height));
    if (threads <= 1) {
        ApplyToning(bitmap, colourToning(toning));
        return;
    }
    // Every pixel is toned on its own, so any split of the rows gives the same bytes. The threads
    // write through row addresses taken here, never through ScanLine.
    const auto stride = static_cast<std::ptrdiff_t>(bitmap.StrideBytes());
    // Row 0 of a bottom-up raster has the highest address, so the step to the next row is
    // negative: with a stride of 12, row 2 starts 24 bytes before row 0.
    const std::ptrdiff_t step = bitmap.BottomUp() ? -stride : stride;
    const RowToner toner(toning);
    const int width = bitmap.Width();
    if (!bitmap.SharesRaster()) {
        std::uint8_t* top = bitmap.ScanLine(0);
        forRowRanges(height, threads, [&](int first, int count) { toner.tone(top + first * step, step, count, width); });
        return;
    }
    // A copy that still shares its source's raster (the window tones one) would be separated by
    // one thread copying all of it; here each thread copies its rows and tones them while they are
    // in its cache.
    TBitmap toned;
    // The new raster keeps the source's row direction and format, because one step value is used
    // to walk both.
    toned.ResetRaster(width, height, bitmap.PixelFormat(), bitmap.BitCount(), bitmap.BottomUp());
    toned.SetPalette(bitmap.Palette());
    toned.SetMasks(bitmap.Masks());
    std::uint8_t* top = toned.ScanLine(0);
    // Read through the const overload, so that asking for the address does not separate the shared
    // raster, which is the copy this route avoids.
    const std::uint8_t* sourceTop = std::as_const(bitmap).ScanLine(0);
    forRowRanges(height, threads, [&](int first, int count) {
        for (int r = first; r < first + count; ++r)
            std::memcpy(top + r * step, sourceTop + r * step, static_cast<std::size_t>(stride));
        toner.tone(top + first * step, step, count, width);
    });
    // Replaced only after the threads have finished, since sourceTop points into the old raster
    // until then. An exception before this leaves bitmap as it was.
    bitmap = std::move(toned);
}

void tone(Picture& picture, const Toning& toning)
{
    tone(picture.bitmap, toning);
    for (Page& page : picture.morePages)
        tone(page.bitmap, toning);
}

void resize(TBitmap& bitmap, Size size, const Observer& observer)
{
    // The width pass makes a raster of the new width and the old height before the final one.
    if (!bitmap.Empty()) {
        // Widening can need far more than the result does: 1000 x 8000 to 6000 x 100 passes
        // through 6000 x 8000, which is 144,000,000 bytes for a result of 1,800,000.
        if (size.width != bitmap.Width())
            requireRasterWithinLimit({size.width, bitmap.Height()});
        requireRasterWithinLimit(size);
    }
    const bool observed = observer.progress || observer.cancelled;
    // The previous pointer is put back on both ways out, also when a cancellation throws from the
    // callback; otherwise this thread would keep the address of an observer that may be gone.
    const Observer* outer = activeObserver;
    activeObserver = &observer;
    try {
        stretchRows(bitmap, size, 0, observed ? reportPercent : nullptr);
    } catch (...) {
        activeObserver = outer;
        throw;
    }
    activeObserver = outer;
}

namespace {

// Alpha goes through the same resampler as colour: as a grey picture, one of its channels kept.
void resizeAlpha(std::vector<std::uint8_t>& alpha, int width, int height, Size size)
{
    // An empty buffer stands for a picture without alpha, and stays empty.
    if (alpha.empty())
        return;
    TBitmap grey;
    // Made top-down, so the row at y starts y strides after the raster's beginning and matches the
    // order of the alpha rows.
    std::uint8_t* raster = grey.ResetRaster(width, height, pf24bit, 24, false);
    const std::size_t stride = grey.StrideBytes();
    const auto w = static_cast<std::size_t>(width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
        for (std::size_t x = 0; x < w; ++x)
            std::memset(raster + y * stride + 3 * x, alpha[y * w + x], 3);
    stretchRows(grey, size);
    // The size is taken from what the resampler left in grey and not from the request, as
    // stretchRows hands refused sizes to StretchBitmap. Alpha rows are packed without padding,
    // unlike the raster's.
    const auto newWidth = static_cast<std::size_t>(grey.Width());
    alpha.assign(newWidth * static_cast<std::size_t>(grey.Height()), 0);
    for (int y = 0; y < grey.Height(); ++y) {
        const std::uint8_t* row = grey.ScanLine(y);
        for (std::size_t x = 0; x < newWidth; ++x)
            alpha[static_cast<std::size_t>(y) * newWidth + x] = row[3 * x];
    }
}

} // namespace

// Alpha goes first because it needs the old width and height, which resizing the colour replaces.
// The observer hears of the colour passes only, and its percentages start afresh for each page.
void resize(Picture& picture, Size size, const Observer& observer)
{
    resizeAlpha(picture.alpha, picture.bitmap.Width(), picture.bitmap.Height(), size);
    resize(picture.bitmap, size, observer);
    for (Page& page : picture.morePages) {
        resizeAlpha(page.alpha, page.bitmap.Width(), page.bitmap.Height(), size);
        resize(page.bitmap, size, observer);
    }
}

// Walks the upright result and looks up the source pixel for each place. With orientation 6 a
// source 3 wide and 2 high becomes 2 wide and 3 high, and the result's top left pixel comes from
// sx 0, sy 1, the source's bottom left. The source must already have 24 bits, as three bytes are
// copied per pixel. Values outside 2 to 8 return the bitmap unturned.
TBitmap upright(const TBitmap& bitmap, std::uint16_t orientation)
{
    if (orientation < 2 || orientation > 8)
        return bitmap;
    // 5..8 swap the axes; 2, 4, 5 and 7 mirror.
    const bool transpose = orientation >= 5;
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    TBitmap result;
    result.ResetRaster(transpose ? height : width, transpose ? width : height, pf24bit, 24, false);
    for (int y = 0; y < result.Height(); ++y) {
        std::uint8_t* out = result.ScanLine(y);
        for (int x = 0; x < result.Width(); ++x, out += 3) {
            int sx = 0;
            int sy = 0;
            switch (orientation) {
            case 2: sx = width - 1 - x, sy = y; break;
            case 3: sx = width - 1 - x, sy = height - 1 - y; break;
            case 4: sx = x, sy = height - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = height - 1 - x; break;
            case 7: sx = width - 1 - y, sy = height - 1 - x; break;
            default: sx = width - 1 - y, sy = x; break; // 8
            }
            std::memcpy(out, bitmap.ScanLine(sy) + 3 * static_cast<std::size_t>(sx), 3);
        }
    }
    return result;
}

TBitmap preview(const TBitmap& toned)
{
    TBitmap square(toned);
    stretchRows(square, previewSize);
    return square;
}

// Gives what toning a copy and then calling preview gives, but tones and narrows one band at a
// time, so no toned copy of the whole source is made. The source itself is not written to.
TBitmap tonedPreview(const TBitmap& source, const Toning& toning)
{
    const int width = source.Width();
    const int height = source.Height();
    // The bands depend on 24-bit pixels and on a width pass to feed; with no toning, another pixel
    // format, an empty source or a width that already fits, the plain route is taken.
    if (!toning.tone || source.PixelFormat() != pf24bit || width == 0 || height == 0 || width == previewSize.width) {
        TBitmap toned(source);
        tone(toned, toning);
        return preview(toned);
    }
    // The width pass's result, as StretchBitmap makes it; the height pass follows on it alone.
    TBitmap across;
    across.ResetRaster(previewSize.width, height, pf24bit, 24, source.BottomUp());
    const auto pass = previewSize.width > width ? EnlargeHorizontal : ReduceHorizontal;
    const stretchf::PassSetup setup;
    const RowToner toner(toning);
    const auto rowBytes = 3 * static_cast<std::size_t>(width);
    const auto acrossBytes = 3 * static_cast<std::size_t>(previewSize.width);
    // A band about the size of a core's second-level cache; from 128 KiB to 2 MiB the time hardly
    // changed. Bands are taken one at a time, so that a processor busy with another program holds
    // up one band, not a quarter of the picture.
    constexpr std::size_t bandBytes = std::size_t{512} << 10;
    // A source 6000 pixels wide has a stride of 18,000 bytes, so 524,288 / 18,000 gives bands of
    // 29 rows. A row longer than the band size still gets a band of one.
    const auto rowsPerBand = std::clamp<std::size_t>(bandBytes / source.StrideBytes(), 1, static_cast<std::size_t>(height));
    const int band = static_cast<int>(rowsPerBand);
    const unsigned threads =
        threadsFor(static_cast<std::uint64_t>(source.StrideBytes()) * static_cast<std::uint64_t>(height));
    across.ScanLine(0); // unshared before the threads write through ScanLine
    // The division rounds up so the last rows get a piece: 4000 rows in bands of 29 make 138
    // pieces, the last starting at row 3973 with 27 rows. Each thread makes its two scratch
    // bitmaps once and reuses them for its pieces.
    forEachPiece((height + band - 1) / band, threads, [&](const std::function<int()>& take) {
        TBitmap rows;
        TBitmap scaled;
        std::uint8_t* top = rows.ResetRaster(width, band, pf24bit, 24, false);
        scaled.ResetRaster(previewSize.width, band, pf24bit, 24, false);
        for (int piece = take(); piece >= 0; piece = take()) {
            const int r = piece * band;
            const int n = std::min(band, height - r);
            for (int i = 0; i < n; ++i)
                std::memcpy(rows.ScanLine(i), source.ScanLine(r + i), rowBytes);
            toner.tone(top, static_cast<std::ptrdiff_t>(rows.StrideBytes()), n, width);
            stretchf::PassSetup part = setup;
            // Limits the pass to the rows just filled; in a short last band the rest of the
            // scratch still holds an earlier band's pixels or none.
            part.rows = {0, n};
            pass(rows, scaled, nullptr, part);
            // Pieces cover separate rows of across, so the threads need no lock here.
            for (int i = 0; i < n; ++i)
                std::memcpy(across.ScanLine(r + i), std::as_const(scaled).ScanLine(i), acrossBytes);
        }
    });
    // The width already matches, so just the height pass has work to do.
    stretchRows(across, previewSize);
    return across;
}

// Names the pages in the note: "2" for a source of two pages, "2-5" for one of five. The result is
// empty when there is one page or when the further pages were loaded.
std::string pagesLeftOut(const Picture& picture)
{
    const std::uint32_t pages = picture.source.pages;
    if (pages < 2 || !picture.morePages.empty())
        return {};
    return withPath(text(MessageId::NotePages), pages == 2 ? std::string("2") : "2-" + std::to_string(pages));
}

// The format asked for wins, then the extension of the named output, then the source's own. An
// extension that is not recognised falls through to the source's format.
ImageFormat resultFormat(const Job& job, ImageFormat source)
{
    if (job.encoding.format)
        return *job.encoding.format;
    if (job.output.path)
        if (const auto named = formatOfExtension(*job.output.path))
            return *named;
    return source;
}

std::string resultPath(const Job& job, ImageFormat source, ImageFormat result)
{
    if (result == source)
        return outputPath(job.input, job.output);
    return outputPath(job.input, job.output, codecFor(result).extension);
}

// Opens the input to learn its format only when the name depends on it: a format was asked for and
// the output's name is derived from the input's.
std::string plannedPath(const Job& job)
{
    if (!job.encoding.format || job.output.path || job.output.standardOutput || job.standardInput)
        return outputPath(job.input, job.output);
    const ImageFormat source = sniffFile(job.input);
    return resultPath(job, source, resultFormat(job, source));
}

namespace {

// Takes out what the format cannot hold, with its notes, and says how the writer writes.
ImageFormat prepare(Picture& picture, const Encoding& encoding, const std::function<void(const std::string&)>& note,
                    WriteOptions& options)
{
    const ImageFormat format = encoding.format.value_or(picture.format);
    for (const std::string& text : fitToFormat(picture, format, encoding.strip))
        if (note)
            note(text);
    options.quality = encoding.quality;
    options.pngLevel = encoding.pngLevel;
    shareProcessors(options);
    options.note = note;
    return format;
}

// Where a job's bytes go: standard output, or path by the atomic save.
WriteOut writeOutTo(const Job& job, const std::string& path, const WriteRules& rules)
{
    // path and rules are captured by value, so the function returned stays valid after the
    // arguments are gone.
    return [standardOutput = job.output.standardOutput, path, rules](const std::function<void(ByteSink&)>& produce) {
        if (standardOutput)
            writeStandardOutput(produce, rules);
        else
            writeFileAtomically(path, produce, rules);
    };
}

} // namespace

// Takes the picture by value because prepare removes what the format cannot hold. That happens
// before the atomic write begins, so a failure there creates no file.
void save(Picture picture, const std::string& path, const Encoding& encoding, const WriteRules& rules,
          const Observer& observer)
{
    WriteOptions options;
    const ImageFormat format = prepare(picture, encoding, observer.note, options);
    const Codec& codec = codecFor(format);
    writeFileAtomically(
        path,
        [&](ByteSink& out) {
            WatchedSink sink(out, observer);
            codec.write(picture, options, sink);
        },
        rules);
}

// Follows the same preparation as save but writes to memory, with no observer and so no
// cancellation checks.
std::vector<std::uint8_t> encode(Picture picture, const Encoding& encoding,
                                 const std::function<void(const std::string&)>& note)
{
    WriteOptions options;
    const ImageFormat format = prepare(picture, encoding, note, options);
    return writePicture(picture, format, options);
}

std::string saveResult(Picture picture, const std::string& input, const Output& output, const Observer& observer)
{
    const std::string path = outputPath(input, output);
    save(std::move(picture), path, {}, WriteRules{output.path.has_value(), output.keepExisting, fileIdOf(input)}, observer);
    return path;
}

std::string run(const Job& job, const Observer& observer)
{
    // Named so that it lasts until run returns or throws; an unnamed temporary would end on this
    // line.
    const RunningJob running;
    checkCancelled(observer);
    // What can be refused without reading the input is refused first, so nothing large is read or
    // allocated in vain.
    if (job.resize)
        requireRasterWithinLimit(*job.resize);
    const std::optional<FileId> input = job.standardInput ? fileIdOfDescriptor(STDIN_FILENO) : fileIdOf(job.input);
    if (!input && !job.standardInput)
        throw FileOpenError(job.input, std::error_code(errno, std::system_category()));
    const WriteRules rules{job.output.path.has_value() && !job.output.standardOutput, job.output.keepExisting, input};
    // The target is checked against the rules before the pixels are decoded, so a refusal costs
    // little.
    if (!job.output.standardOutput)
        inspectOutput(plannedPath(job), rules);

    ReadOptions reading{job.encoding.allPages};
    shareProcessors(reading);
    // A job that needs no whole raster goes band by band into the same place by the same rules.
    std::optional<FileSource> file;
    if (!job.standardInput) {
        file.emplace(job.input);
        const ImageFormat source = sniffedFormat(*file);
        const std::string path = resultPath(job, source, resultFormat(job, source));
        const WriteOut writeOut = writeOutTo(job, path, rules);
        // There is no fallback on this route: runKeptLuma either writes the result or throws.
        if (job.encoding.keepLuma) {
            runKeptLuma(job, *file, observer, writeOut);
            return job.output.standardOutput ? outputPath(job.input, job.output) : path;
        }
        // On false the job goes on to the whole-raster path below, which reads from the same open
        // file.
        if (runStreamed(job, *file, observer, writeOut))
            return job.output.standardOutput ? outputPath(job.input, job.output) : path;
    }
    if (job.standardInput && job.encoding.keepLuma) {
        const std::vector<std::uint8_t> bytes = readStandardInput(observer);
        // The source reads from bytes, which is declared first and therefore outlives it.
        MemorySource memory(bytes);
        const std::string path = outputPath(job.input, job.output);
        runKeptLuma(job, memory, observer, writeOutTo(job, path, rules));
        return path;
    }
    Picture picture = job.standardInput ? loadStandardInput(observer, reading) : loadPicture(*file, reading);
    requirePixels(picture.bitmap);
    if (const std::string note = pagesLeftOut(picture); !note.empty() && observer.note)
        observer.note(note);
    checkCancelled(observer);
    // Toning precedes resizing, the order tonedPreview keeps too; both steps round, so swapping
    // them could change the result's bytes.
    tone(picture, job.toning);
    if (job.resize)
        resize(picture, *job.resize, observer);
    checkCancelled(observer);
    const ImageFormat source = picture.format;
    Encoding encoding = job.encoding;
    // Fixes the resolved format in a copy of the encoding; prepare would otherwise fall back to
    // the picture's format and ignore the output's extension.
    encoding.format = resultFormat(job, source);
    if (job.output.standardOutput) {
        WriteOptions options;
        prepare(picture, encoding, observer.note, options);
        writeStandardOutput(picture, *encoding.format, options, rules, observer);
        return outputPath(job.input, job.output);
    }
    const std::string path = resultPath(job, source, *encoding.format);
    save(std::move(picture), path, encoding, rules, observer);
    return path;
}

} // namespace workflow
