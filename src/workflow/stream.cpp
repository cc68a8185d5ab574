#include "stream.h"

#include "bmplayout.h"
#include "bmpstream.h"
#include "codec.h"
#include "errors.h"
#include "stream_rows.h"
#include "tonerows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace workflow {

namespace {

// One band and one buffer of stored rows per thread, kept from picture to picture. The band is
// written whole before it is read, so it is not zeroed first.
struct Buffers {
    std::unique_ptr<std::uint8_t[]> band;
    std::size_t bandSize = 0;
    std::vector<std::uint8_t> stored;
};
thread_local Buffers buffers;

// Rows so long that one of them passes a few bands need buffers the next picture will not: those
// are given back when the job ends, however it ends.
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
        if (buffers.stored.capacity() > 4 * defaultBandBytes)
            std::vector<std::uint8_t>().swap(buffers.stored);
    }
};

int bandRowsOf(const BmpBandReader& reader, std::size_t bandBytes)
{
    return static_cast<int>(
        std::clamp<std::size_t>(bandBytes / reader.stride24(), 1, static_cast<std::size_t>(std::max(reader.height(), 1))));
}

// A batch's memory budget sees a job's band as it sees a raster: asked for before the job holds it.
void admitBand(const BmpBandReader& reader, int bandRows)
{
    RasterGate* gate = setRasterGate(nullptr);
    setRasterGate(gate);
    if (gate != nullptr && *gate)
        (*gate)(reader.width(), bandRows, 24,
                reader.stride24() * static_cast<std::size_t>(bandRows) + reader.scratchBytes(bandRows));
}

bool isBmp(ByteSource& source)
{
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t got = source.readAt(0, head.data(), head.size());
    const Codec* codec = sniffCodec({head.data(), got});
    return codec != nullptr && codec->format == ImageFormat::Bmp;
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
    if (const std::size_t size = stride * static_cast<std::size_t>(bandRows); buffers.bandSize < size) {
        buffers.band.reset();
        buffers.bandSize = 0;
        buffers.band.reset(new std::uint8_t[size]);
        buffers.bandSize = size;
    }
    std::uint8_t* band = buffers.band.get();
    const RowToner toner(toning);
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

bool runStreamed(const Job& job, ByteSource& source, const Observer& observer, const WriteOut& writeOut,
                 std::size_t bandBytes)
{
    if (job.resize || source.size() == 0)
        return false;
    if (!isBmp(source))
        return runStreamedRows(job, source, observer, writeOut, bandBytes);
    if (resultFormat(job, ImageFormat::Bmp) != ImageFormat::Bmp)
        return false;
    const TrimBuffers trim;
    BmpBandReader reader(source, buffers.stored);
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
