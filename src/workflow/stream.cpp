#include "stream.h"

#include "bmplayout.h"
#include "bmpstream.h"
#include "codec.h"
#include "errors.h"
#include "parallel.h"
#include "stream_rows.h"
#include "streampng.h"
#include "tonerows.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace workflow {

namespace {

int bandRowsOf(const BmpBandReader& reader, std::size_t bandBytes)
{
    return static_cast<int>(
        std::clamp<std::size_t>(bandBytes / reader.stride24(), 1, static_cast<std::size_t>(std::max(reader.height(), 1))));
}

// Two threads that read and tone were as fast as three (and faster than one, by a little) on a
// 6000 x 4000 picture, with the writer among the busy ones.
constexpr int mostReaders = 2;

// How many threads read and tone ahead of the writer: none when the picture is too small for the
// processors this job may have now (threadsFor) to pay, or has fewer than three bands.
int readersFor(const BmpBandReader& reader, int bandRows)
{
    const int bands = (reader.height() + bandRows - 1) / bandRows;
    if (reader.empty() || bands < 3)
        return 0;
    const unsigned threads = threadsFor(static_cast<std::uint64_t>(reader.stride24()) *
                                        static_cast<std::uint64_t>(reader.height()));
    return threads < 2 ? 0 : std::min(mostReaders, static_cast<int>(threads) - 1);
}

// Bands in flight: one, or two for each thread that reads ahead (one filled while the other waits
// for the writer).
int slotsFor(int readers) { return readers == 0 ? 1 : 2 * readers; }

// A batch's memory budget sees a job's bands as it sees a raster: asked for before the job holds them.
void admitBand(const BmpBandReader& reader, int bandRows)
{
    const int readers = readersFor(reader, bandRows);
    const auto slots = static_cast<std::size_t>(slotsFor(readers));
    admitBands(reader.width(), bandRows * static_cast<int>(slots),
               reader.stride24() * static_cast<std::size_t>(bandRows) * slots +
                   reader.scratchBytes(bandRows) * static_cast<std::size_t>(std::max(readers, 1)));
}

bool isBmp(ByteSource& source)
{
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t got = source.readAt(0, head.data(), head.size());
    const Codec* codec = sniffCodec({head.data(), got});
    return codec != nullptr && codec->format == ImageFormat::Bmp;
}

// Helper threads read and tone the bands ahead, each every readers-th band, while the calling thread
// writes them in order: the kernel's copies out of the input overlap its copies into the output,
// which takes one writer at a time. Returns false, having written nothing, when no helper thread
// can be started.
bool pipeline(BmpBandReader& reader, const RowToner* toner, ByteSink& sink, int bandRows, int readers,
              const std::function<void()>& beforeBand)
{
    const int width = reader.width();
    const int height = reader.height();
    const std::size_t stride = reader.stride24();
    const int bands = (height + bandRows - 1) / bandRows;
    const int slotCount = slotsFor(readers);
    const std::size_t slotBytes = stride * static_cast<std::size_t>(bandRows);
    const BandMemory memory(slotBytes * static_cast<std::size_t>(slotCount));
    const auto slotData = [&](int band) { return memory.data() + static_cast<std::size_t>(band % slotCount) * slotBytes; };
    // The band each slot holds, -1 while it is free.
    std::vector<int> holds(static_cast<std::size_t>(slotCount), -1);
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    std::exception_ptr failure;

    const auto read = [&](int firstBand) {
        std::vector<std::uint8_t> scratch;
        try {
            for (int band = firstBand; band < bands; band += readers) {
                const auto slot = static_cast<std::size_t>(band % slotCount);
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stop || holds[slot] < 0; });
                    if (stop)
                        return;
                }
                const int first = band * bandRows;
                const int rows = std::min(bandRows, height - first);
                reader.readRows(first, rows, slotData(band), scratch);
                if (toner != nullptr)
                    toner->tone(slotData(band), static_cast<std::ptrdiff_t>(stride), rows, width);
                {
                    const std::lock_guard lock(mutex);
                    holds[slot] = band;
                }
                changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const auto finish = [&] {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    };
    try {
        for (int first = 0; first < readers; ++first)
            threads.emplace_back(read, first);
    } catch (const std::system_error&) {
        // Every reader is needed, for each has bands of its own.
        finish();
        return false;
    }
    try {
        for (int band = 0; band < bands; ++band) {
            if (band > 0 && beforeBand)
                beforeBand();
            const auto slot = static_cast<std::size_t>(band % slotCount);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return holds[slot] == band || failure; });
                if (failure)
                    break;
            }
            const int rows = std::min(bandRows, height - band * bandRows);
            sink.write(slotData(band), stride * static_cast<std::size_t>(rows));
            {
                const std::lock_guard lock(mutex);
                holds[slot] = -1;
            }
            changed.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

} // namespace

void streamBmp(BmpBandReader& reader, const Toning& toning, ByteSink& sink, std::size_t bandBytes,
               const std::function<void()>& beforeBand)
{
    const int width = reader.width();
    const int height = reader.height();
    // A 24-bit picture keeps its colour table, as the whole-raster path keeps it.
    const std::vector<TRGBQuad> noTable;
    const std::vector<std::uint8_t> headers =
        bmpHeaders(width, height, 24, reader.bitCount() == 24 ? reader.palette() : noTable, {});
    sink.write(headers.data(), headers.size());
    if (reader.empty())
        return;

    const std::size_t stride = reader.stride24();
    const int bandRows = bandRowsOf(reader, bandBytes);
    const RowToner toner(toning);
    if (const int readers = readersFor(reader, bandRows);
        readers > 0 && pipeline(reader, toning.tone ? &toner : nullptr, sink, bandRows, readers, beforeBand))
        return;

    std::uint8_t* band = threadBand(stride * static_cast<std::size_t>(bandRows));
    for (int first = 0; first < height; first += bandRows) {
        if (first > 0 && beforeBand)
            beforeBand();
        const int rows = std::min(bandRows, height - first);
        reader.readRows(first, rows, band);
        if (toning.tone)
            toner.tone(band, static_cast<std::ptrdiff_t>(stride), rows, width);
        sink.write(band, stride * static_cast<std::size_t>(rows));
    }
}

bool namesStraightTarget(const Job& job)
{
    if (!job.output.path)
        return false;
    struct stat status {};
    return ::stat(job.output.path->c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

bool runStreamed(const Job& job, ByteSource& source, const Observer& observer, const WriteOut& writeOut,
                 std::size_t bandBytes)
{
    if (job.resize || source.size() == 0)
        return false;
    if (runStreamedPng(job, source, observer, writeOut, bandBytes))
        return true;
    if (!isBmp(source))
        return runStreamedRows(job, source, observer, writeOut, bandBytes);
    if (resultFormat(job, ImageFormat::Bmp) != ImageFormat::Bmp)
        return false;
    const TrimThreadBands trim;
    BmpBandReader reader(source, threadSideBuffer());
    if (!reader.banded())
        return false;
    if (reader.empty())
        throw EmptyPicture();
    const auto checkCancelled = [&] {
        if (observer.cancelled && observer.cancelled())
            throw Cancelled();
    };
    checkCancelled();
    admitBand(reader, bandRowsOf(reader, bandBytes));
    writeOut([&](ByteSink& sink) { streamBmp(reader, job.toning, sink, bandBytes, checkCancelled); });
    return true;
}

} // namespace workflow
