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
constexpr int mostHelpers = 2;
// Bands in flight at most: two for each helper (one filled while the other waits for the writer).
constexpr int mostSlots = 2 * mostHelpers;
// Below this much of the picture left to read, a thread's start costs about what it saves (a
// 1000 x 750 picture, 2.25 MB, was slower with helpers).
constexpr std::uint64_t helpedBytes = std::uint64_t{4} << 20;

int bandsOf(const BmpBandReader& reader, int bandRows) { return (reader.height() + bandRows - 1) / bandRows; }

// Whether helper threads may ever join: a picture of a few megabytes, in three bands or more.
bool mayBeHelped(const BmpBandReader& reader, int bandRows)
{
    return !reader.empty() && bandsOf(reader, bandRows) >= 3 &&
           static_cast<std::uint64_t>(reader.stride24()) * static_cast<std::uint64_t>(reader.height()) >= helpedBytes;
}

// A batch's memory budget sees a job's bands as it sees a raster: asked for before the job holds them,
// as many as may be in flight.
void admitBand(const BmpBandReader& reader, int bandRows)
{
    const bool helped = mayBeHelped(reader, bandRows);
    const auto slots = static_cast<std::size_t>(helped ? mostSlots : 1);
    admitBands(reader.width(), bandRows * static_cast<int>(slots),
               reader.stride24() * static_cast<std::size_t>(bandRows) * slots +
                   reader.scratchBytes(bandRows) * static_cast<std::size_t>(helped ? mostHelpers + 1 : 1));
}

bool isBmp(ByteSource& source)
{
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t got = source.readAt(0, head.data(), head.size());
    const Codec* codec = sniffCodec({head.data(), got});
    return codec != nullptr && codec->format == ImageFormat::Bmp;
}

// The bands of one picture on their way from the reader to the sink. The calling thread writes them
// in order; it reads and tones them itself while no helper does, and takes helper threads as the
// processors that the running jobs leave free appear (also half-way, when other jobs of a batch have
// ended): they read and tone the bands ahead, so that the kernel's copies out of the input overlap
// its copies into the output, which takes one writer at a time.
class BandFlow {
public:
    BandFlow(BmpBandReader& reader, const RowToner* toner, int bandRows, bool helped)
        : m_reader(reader), m_toner(toner), m_bandRows(bandRows), m_bands(bandsOf(reader, bandRows)),
          m_slotBytes(reader.stride24() * static_cast<std::size_t>(bandRows)),
          m_slotCount(helped ? mostSlots : 1), m_helped(helped),
          m_slots(threadBand(m_slotBytes * static_cast<std::size_t>(m_slotCount))),
          m_holds(static_cast<std::size_t>(m_slotCount), free)
    {
        m_helpers.reserve(mostHelpers);
    }
    BandFlow(const BandFlow&) = delete;
    BandFlow& operator=(const BandFlow&) = delete;
    ~BandFlow() { stopHelpers(); }

    void run(ByteSink& sink, const std::function<void()>& beforeBand)
    {
        for (int band = 0; band < m_bands; ++band) {
            if (band > 0 && beforeBand)
                beforeBand();
            maybeAddHelpers();
            const int slot = waitFor(band);
            sink.write(slotData(slot), m_reader.stride24() * static_cast<std::size_t>(rowsOf(band)));
            {
                const std::lock_guard lock(m_mutex);
                m_holds[static_cast<std::size_t>(slot)] = free;
            }
            m_changed.notify_all();
        }
        stopHelpers();
    }

private:
    static constexpr int free = -1;
    // A slot's band while it is read is stored as -2 - band, once read as the band.
    static int reading(int band) { return -2 - band; }

    std::uint8_t* slotData(int slot) const { return m_slots + static_cast<std::size_t>(slot) * m_slotBytes; }
    int rowsOf(int band) const { return std::min(m_bandRows, m_reader.height() - band * m_bandRows); }

    // Under the lock: the next band to read and a free slot for it, or false.
    bool claim(int& band, int& slot)
    {
        if (m_stop || m_nextRead >= m_bands)
            return false;
        const auto found = std::find(m_holds.begin(), m_holds.end(), free);
        if (found == m_holds.end())
            return false;
        band = m_nextRead++;
        slot = static_cast<int>(found - m_holds.begin());
        *found = reading(band);
        return true;
    }

    // Reads and tones band into slot outside the lock; failures stop the flow.
    void fill(int band, int slot, std::vector<std::uint8_t>& scratch)
    {
        try {
            m_reader.readRows(band * m_bandRows, rowsOf(band), slotData(slot), scratch);
            if (m_toner != nullptr)
                m_toner->tone(slotData(slot), static_cast<std::ptrdiff_t>(m_reader.stride24()), rowsOf(band),
                              m_reader.width());
        } catch (...) {
            {
                const std::lock_guard lock(m_mutex);
                if (!m_failure)
                    m_failure = std::current_exception();
                m_stop = true;
            }
            m_changed.notify_all();
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_holds[static_cast<std::size_t>(slot)] = band;
        }
        m_changed.notify_all();
    }

    // The slot that holds band once it is read, reading bands on this thread while it waits and a
    // slot is free; rethrows the first failure of any thread.
    int waitFor(int band)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_failure) {
                lock.unlock();
                stopHelpers();
                std::rethrow_exception(m_failure);
            }
            if (const auto found = std::find(m_holds.begin(), m_holds.end(), band); found != m_holds.end())
                return static_cast<int>(found - m_holds.begin());
            int next = 0;
            int slot = 0;
            // With helpers the writer only writes: the copies into the output are what bounds the job.
            if (m_helpers.empty() && claim(next, slot)) {
                lock.unlock();
                fill(next, slot, m_reader.scratch());
                lock.lock();
                continue;
            }
            m_changed.wait(lock);
        }
    }

    void maybeAddHelpers()
    {
        while (m_helped && m_helpers.size() < static_cast<std::size_t>(mostHelpers)) {
            int left = 0;
            {
                const std::lock_guard lock(m_mutex);
                left = m_bands - m_nextRead;
            }
            if (left < 3 || static_cast<std::uint64_t>(left) * m_slotBytes < helpedBytes ||
                !takeSpareProcessor(static_cast<unsigned>(m_helpers.size() + 1)))
                return;
            try {
                m_helpers.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                // The writer reads on with the helpers it has.
                releaseSpareProcessor();
                m_helped = false;
            }
        }
    }

    void help()
    {
        struct Release {
            ~Release() { releaseSpareProcessor(); }
        } release;
        std::vector<std::uint8_t> scratch;
        std::unique_lock lock(m_mutex);
        for (;;) {
            int band = 0;
            int slot = 0;
            if (claim(band, slot)) {
                lock.unlock();
                fill(band, slot, scratch);
                lock.lock();
                continue;
            }
            if (m_stop || m_nextRead >= m_bands)
                return;
            m_changed.wait(lock);
        }
    }

    void stopHelpers()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& helper : m_helpers)
            helper.join();
        m_helpers.clear();
    }

    BmpBandReader& m_reader;
    const RowToner* m_toner;
    const int m_bandRows;
    const int m_bands;
    const std::size_t m_slotBytes;
    const int m_slotCount;
    bool m_helped;
    std::uint8_t* const m_slots;
    // The band each slot holds (or reading(band) while it is read), free while it holds none.
    std::vector<int> m_holds;
    int m_nextRead = 0;
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_helpers;
};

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

    const int bandRows = bandRowsOf(reader, bandBytes);
    const RowToner toner(toning);
    BandFlow flow(reader, toning.tone ? &toner : nullptr, bandRows, mayBeHelped(reader, bandRows));
    flow.run(sink, beforeBand);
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
