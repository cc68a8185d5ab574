#include "stream_rows.h"

#include "bands.h"
#include "errors.h"
#include "imageio.h"
#include "messages.h"
#include "rowio.h"
#include "streampng.h"
#include "tonerows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace workflow {

namespace {

std::optional<ImageFormat> sniffed(ByteSource& source)
{
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t got = source.readAt(0, head.data(), head.size());
    const Codec* codec = sniffCodec({head.data(), got});
    if (codec == nullptr)
        return std::nullopt;
    return codec->format;
}

} // namespace

bool runStreamedRows(const Job& job, ByteSource& source, const Observer& observer, const WriteOut& writeOut,
                     std::size_t bandBytes)
{
    if (job.resize || job.standardInput || job.output.standardOutput || source.size() == 0)
        return false;
    const std::optional<ImageFormat> format = sniffed(source);
    if (!format || *format == ImageFormat::Bmp)
        return false;
    const ImageFormat result = resultFormat(job, *format);
    if (!writesRows(result) || namesStraightTarget(job))
        return false;
    ReadOptions readOptions{job.encoding.allPages};
    shareProcessors(readOptions);
    const std::unique_ptr<RowReader> reader = openRowReader(source, readOptions);
    if (!reader)
        return false;

    const auto checkCancelled = [&] {
        if (observer.cancelled && observer.cancelled())
            throw Cancelled();
    };
    // The notes wait until the source has been read to its end: the whole-raster path says nothing
    // about a picture it could not read.
    std::vector<std::string> notes;
    const auto tell = [&] {
        if (observer.note)
            for (const std::string& text : notes)
                observer.note(text);
        notes.clear();
    };
    Picture& info = reader->info();
    if (std::string note = pagesLeftOut(info); !note.empty())
        notes.push_back(std::move(note));
    checkCancelled();
    // What the result's format cannot hold is left out as for a whole picture; alpha stands in here
    // as one byte.
    if (reader->hasAlpha())
        info.alpha.assign(1, 0);
    for (std::string& text : fitToFormat(info, result, job.encoding.strip))
        notes.push_back(std::move(text));
    const bool alpha = !info.alpha.empty();
    info.alpha.clear();
    WriteOptions options;
    options.quality = job.encoding.quality;
    shareProcessors(options);
    options.note = [&](const std::string& text) { notes.push_back(text); };

    const std::uint32_t width = reader->width();
    const std::uint32_t height = reader->height();
    const std::size_t stride = 3 * std::size_t{width};
    const auto bandRows = static_cast<std::uint32_t>(std::clamp<std::size_t>(bandBytes / stride, 1, height));
    // The reader gives alpha when the source has it, kept or not.
    const std::size_t alphaBytes = reader->hasAlpha() ? std::size_t{width} * bandRows : 0;
    admitBands(static_cast<int>(width), static_cast<int>(bandRows),
               stride * bandRows + alphaBytes + reader->heldBytes() +
                   rowWriterHeldBytes(result, info, width, height, alpha, options) + (std::size_t{1} << 20));

    const TrimThreadBands trim;
    std::uint8_t* band = threadBand(stride * bandRows);
    std::vector<std::uint8_t>& alphaBuffer = threadSideBuffer();
    alphaBuffer.resize(std::max<std::size_t>(alphaBytes, 1));
    std::uint8_t* alphaBand = alphaBuffer.data();
    const RowToner toner(job.toning);
    writeOut([&](ByteSink& sink) {
        // Whether the reader is at work: a failure of its own comes before the whole-raster path's
        // notes, one of the writer after them.
        bool reading = false;
        try {
            const std::unique_ptr<RowWriter> writer = openRowWriter(result, info, width, height, alpha, options, sink);
            for (std::uint32_t first = 0; first < height; first += bandRows) {
                if (first > 0)
                    checkCancelled();
                const std::uint32_t rows = std::min(bandRows, height - first);
                reading = true;
                reader->read(band, stride, alphaBand, rows);
                reading = false;
                if (job.toning.tone)
                    toner.tone(band, static_cast<std::ptrdiff_t>(stride), static_cast<int>(rows), static_cast<int>(width));
                writer->write(band, static_cast<std::ptrdiff_t>(stride), alphaBand, rows);
            }
            reading = true;
            reader->finish();
            reading = false;
            tell();
            writer->finish();
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            if (!reading)
                tell();
            throw;
        }
    });
    return true;
}

namespace {

[[noreturn]] void refuseKeptLuma(std::string_view what)
{
    throw TomarelError(MessageId::KeepLumaRefused, withPath(text(MessageId::KeepLumaRefused), what));
}

} // namespace

void runKeptLuma(const Job& job, ByteSource& source, const Observer& observer, const WriteOut& writeOut)
{
    const Toning& toning = job.toning;
    if (!toning.tone)
        refuseKeptLuma("--no-tone");
    if (toning.split)
        refuseKeptLuma("--split");
    if (toning.strength != 100)
        refuseKeptLuma("--strength " + std::to_string(toning.strength));
    if (job.resize)
        refuseKeptLuma("--resize");
    const std::unique_ptr<CoefficientTinter> tinter = openCoefficientTinter(source);
    if (!tinter) {
        const std::optional<ImageFormat> format = sniffed(source);
        refuseKeptLuma(format ? std::string(codecFor(*format).title) : std::string(text(MessageId::NotAPicture)));
    }
    if (!tinter->refusal().empty())
        refuseKeptLuma("JPEG (" + tinter->refusal() + ")");
    const ImageFormat result = resultFormat(job, ImageFormat::Jpeg);
    if (result != ImageFormat::Jpeg)
        refuseKeptLuma(std::string(codecFor(result).title));
    if (observer.cancelled && observer.cancelled())
        throw Cancelled();

    Picture& info = tinter->info();
    std::vector<std::string> notes;
    for (std::string& note : fitToFormat(info, ImageFormat::Jpeg, job.encoding.strip))
        notes.push_back(std::move(note));
    // A batch's memory budget sees the blocks as it sees a raster.
    admitBands(0, 0, tinter->heldBytes());
    const auto tell = [&] {
        if (observer.note)
            for (const std::string& note : notes)
                observer.note(note);
        notes.clear();
    };
    WriteOptions options;
    options.note = observer.note;
    // Where a failure found late would leave a part of the result, every block is read before the
    // first byte goes out; into the atomic writer's temporary file the blocks are read on a second
    // thread while the rows are written, when the job has the processors.
    if (job.output.standardOutput || namesStraightTarget(job)) {
        tinter->read();
        tell();
    } else {
        shareProcessors(options);
        options.runTasks = {};
    }
    if (observer.cancelled && observer.cancelled())
        throw Cancelled();
    writeOut([&](ByteSink& sink) {
        tinter->write(toning.tint.u, toning.tint.v, options, sink);
        tell();
    });
}

} // namespace workflow
