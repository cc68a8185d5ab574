#include "stream_rows.h"

#include "imageio.h"
#include "rowio.h"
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

// One band of colour and one of alpha per thread, kept from picture to picture; every byte of a
// band is read before it is used.
struct Buffers {
    std::unique_ptr<std::uint8_t[]> band;
    std::size_t bandSize = 0;
    std::vector<std::uint8_t> alpha;
};
thread_local Buffers buffers;

// Bands made large by very long rows are given back when the job ends, however it ends.
struct TrimBuffers {
    TrimBuffers() = default;
    TrimBuffers(const TrimBuffers&) = delete;
    TrimBuffers& operator=(const TrimBuffers&) = delete;
    ~TrimBuffers()
    {
        if (buffers.bandSize > 4 * defaultBandBytes) {
            buffers.band.reset();
            buffers.bandSize = 0;
        }
        if (buffers.alpha.capacity() > 4 * defaultBandBytes)
            std::vector<std::uint8_t>().swap(buffers.alpha);
    }
};

std::uint8_t* bandOf(std::size_t size)
{
    if (buffers.bandSize < size) {
        buffers.band.reset();
        buffers.bandSize = 0;
        buffers.band.reset(new std::uint8_t[size]);
        buffers.bandSize = size;
    }
    return buffers.band.get();
}

// A device, FIFO or socket the user named is written straight into: a failure found after the
// first band would leave a part there, where the whole-raster path writes nothing.
bool namesStraightTarget(const Job& job)
{
    if (!job.output.path)
        return false;
    struct stat status {};
    return ::stat(job.output.path->c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

std::optional<ImageFormat> sniffed(ByteSource& source)
{
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t got = source.readAt(0, head.data(), head.size());
    const Codec* codec = sniffCodec({head.data(), got});
    if (codec == nullptr)
        return std::nullopt;
    return codec->format;
}

// A batch's memory budget is asked for what the job holds at once, as for a raster.
void admit(std::uint32_t width, std::uint32_t bandRows, std::uint64_t bytes)
{
    RasterGate* gate = setRasterGate(nullptr);
    setRasterGate(gate);
    if (gate != nullptr && *gate)
        (*gate)(static_cast<int>(width), static_cast<int>(bandRows), 24, bytes);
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
    const std::unique_ptr<RowReader> reader = openRowReader(source, ReadOptions{job.encoding.allPages});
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
    options.note = [&](const std::string& text) { notes.push_back(text); };

    const std::uint32_t width = reader->width();
    const std::uint32_t height = reader->height();
    const std::size_t stride = 3 * std::size_t{width};
    const auto bandRows = static_cast<std::uint32_t>(std::clamp<std::size_t>(bandBytes / stride, 1, height));
    // The reader gives alpha when the source has it, kept or not.
    const std::size_t alphaBytes = reader->hasAlpha() ? std::size_t{width} * bandRows : 0;
    admit(width, bandRows, stride * bandRows + alphaBytes + reader->heldBytes() + (std::size_t{2} << 20));

    const TrimBuffers trim;
    std::uint8_t* band = bandOf(stride * bandRows);
    buffers.alpha.resize(std::max<std::size_t>(alphaBytes, 1));
    std::uint8_t* alphaBand = buffers.alpha.data();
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

} // namespace workflow
