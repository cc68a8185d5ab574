#include "streampng.h"

#include "bands.h"
#include "errors.h"
#include "imageio.h"
#include "parallel.h"
#include "tonerows.h"

#if defined(TOMAREL_WITH_CODECS)
#include "pngcodec.h"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace workflow {

void shareProcessors(WriteOptions& options)
{
    // Deflating a row group costs far more than a thread's start: the job's whole share is used.
    const unsigned threads = threadsFor(std::numeric_limits<std::uint64_t>::max());
    options.threads = threads;
    if (threads <= 1) {
        options.runTasks = {};
        return;
    }
    options.runTasks = [threads](std::size_t count, const std::function<void(std::size_t)>& task) {
        // Each thread takes the next task when it is done with one, so unequal groups even out.
        std::atomic<std::size_t> next{0};
        const int workers = static_cast<int>(std::min<std::size_t>(threads, count));
        forRowRanges(workers, static_cast<unsigned>(workers), [&](int, int) {
            for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1))
                task(index);
        });
    };
}

void shareProcessors(ReadOptions& options)
{
    WriteOptions shared;
    shareProcessors(shared);
    options.runTasks = std::move(shared.runTasks);
    options.threads = shared.threads;
}

#if defined(TOMAREL_WITH_CODECS)

namespace {

bool isPng(ByteSource& source)
{
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t got = source.readAt(0, head.data(), head.size());
    return looksLikePng({head.data(), got});
}

// The metadata written first was not what the source gives after its rows: the whole-raster path
// starts again.
struct MetadataChanged : std::exception {
    const char* what() const noexcept override { return "PNG metadata changed after the rows"; }
};

} // namespace

bool runStreamedPng(const Job& job, ByteSource& source, const Observer& observer, const WriteOut& writeOut,
                    std::size_t bandBytes)
{
    if (job.resize || job.standardInput || job.output.standardOutput ||
        resultFormat(job, ImageFormat::Png) != ImageFormat::Png || source.size() == 0 || !isPng(source) ||
        namesStraightTarget(job))
        return false;
    // A source the reader refuses is refused by the whole-raster path, in its words.
    std::optional<PngRowReader> opened;
    try {
        opened.emplace(source);
    } catch (const std::exception&) {
        return false;
    }
    PngRowReader& reader = *opened;
    if (reader.interlaced() || reader.width() == 0 || reader.height() == 0)
        return false;
    // A source whose metadata cannot be had before its rows is left to the whole-raster path,
    // which says why when it fails.
    try {
        if (!reader.readMetadata())
            return false;
    } catch (const std::exception&) {
        return false;
    }
    const auto checkCancelled = [&] {
        if (observer.cancelled && observer.cancelled())
            throw Cancelled();
    };
    checkCancelled();

    // What the result keeps is decided as for a whole picture: the same notes, the same metadata.
    Picture kept;
    kept.format = ImageFormat::Png;
    kept.metadata = reader.metadata();
    if (reader.alpha())
        kept.alpha.resize(1);
    // The notes are the whole-raster path's, which has them once the source is read: they wait.
    std::vector<std::string> notes = fitToFormat(kept, ImageFormat::Png, job.encoding.strip);
    WriteOptions options;
    options.quality = job.encoding.quality;
    options.pngLevel = job.encoding.pngLevel;
    options.note = [&](const std::string& text) { notes.push_back(text); };
    shareProcessors(options);

    const int width = static_cast<int>(reader.width());
    const int height = static_cast<int>(reader.height());
    const std::size_t stride = std::size_t{reader.width()} * 3;
    const int bandRows = static_cast<int>(std::clamp<std::size_t>(bandBytes / stride, 1, reader.height()));
    const std::size_t alphaBytes = reader.alpha() ? std::size_t{reader.width()} * static_cast<std::size_t>(bandRows) : 0;
    admitBands(width, bandRows,
               stride * static_cast<std::size_t>(bandRows) + alphaBytes +
                   PngRowWriter::heldBytes(reader.width(), reader.height(), reader.alpha(), options));
    const TrimThreadBands trim;
    std::uint8_t* band = threadBand(stride * static_cast<std::size_t>(bandRows));
    std::vector<std::uint8_t>& alpha = threadSideBuffer();
    alpha.resize(alphaBytes);
    const RowToner toner(job.toning);
    try {
        writeOut([&](ByteSink& sink) {
            PngRowWriter writer(sink, reader.width(), reader.height(), reader.alpha(), kept.metadata, options);
            for (int first = 0; first < height; first += bandRows) {
                if (first > 0)
                    checkCancelled();
                const int rows = std::min(bandRows, height - first);
                reader.readRows(rows, band, static_cast<std::ptrdiff_t>(stride), alpha.data());
                if (job.toning.tone)
                    toner.tone(band, static_cast<std::ptrdiff_t>(stride), rows, width);
                writer.write(band, static_cast<std::ptrdiff_t>(stride), alpha.data(), rows);
            }
            if (!reader.sameMetadataAfterRows())
                throw MetadataChanged();
            if (observer.note)
                for (const std::string& text : notes)
                    observer.note(text);
            writer.finish();
        });
    } catch (const MetadataChanged&) {
        return false;
    }
    return true;
}

#else

bool runStreamedPng(const Job&, ByteSource&, const Observer&, const WriteOut&, std::size_t) { return false; }

#endif

} // namespace workflow
