#include "workflow.h"

#include "color.h"
#include "errors.h"
#include "imageio.h"
#include "naming.h"
#include "parallel.h"
#include "stream.h"
#include "stretchf.h"
#include "tonerows.h"

#include <cstring>
#include <utility>

namespace workflow {

namespace {

// The resampler reports through a plain function; the observer of the resize running on this thread
// is found here.
thread_local const Observer* activeObserver = nullptr;

void checkCancelled(const Observer& observer)
{
    if (observer.cancelled && observer.cancelled())
        throw Cancelled();
}

void reportPercent(std::int32_t percent)
{
    const Observer* observer = activeObserver;
    if (observer == nullptr)
        return;
    if (observer->progress)
        observer->progress(percent);
    checkCancelled(*observer);
}

} // namespace

void to24Bits(TBitmap& bitmap)
{
    if (bitmap.PixelFormat() != pf24bit) {
        bitmap.SetPixelFormat(pf24bit);
        bitmap.ReleasePalette();
    }
}

Picture loadPicture(const std::string& path)
{
    Picture picture = readPicture(path);
    to24Bits(picture.bitmap);
    return picture;
}

Picture loadPicture(std::span<const std::uint8_t> bytes)
{
    Picture picture = readPicture(bytes);
    to24Bits(picture.bitmap);
    return picture;
}

Picture loadPicture(ByteSource& source)
{
    Picture picture = readPicture(source);
    to24Bits(picture.bitmap);
    return picture;
}

void requirePixels(const TBitmap& bitmap)
{
    if (bitmap.Empty())
        throw EmptyPicture();
}

void tone(TBitmap& bitmap, const Toning& toning)
{
    if (!toning.tone || bitmap.Width() == 0)
        return;
    const int height = bitmap.Height();
    const unsigned threads = threadsFor(static_cast<std::uint64_t>(bitmap.StrideBytes()) * static_cast<std::uint64_t>(height));
    if (threads <= 1) {
        ApplySepia(bitmap, toning.tint.u, toning.tint.v);
        return;
    }
    // Every pixel is toned on its own, so any split of the rows gives the same bytes. The threads
    // write through row addresses taken here, never through ScanLine.
    const auto stride = static_cast<std::ptrdiff_t>(bitmap.StrideBytes());
    const std::ptrdiff_t step = bitmap.BottomUp() ? -stride : stride;
    const RowToner toner(toning.tint);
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
    toned.ResetRaster(width, height, bitmap.PixelFormat(), bitmap.BitCount(), bitmap.BottomUp());
    toned.SetPalette(bitmap.Palette());
    toned.SetMasks(bitmap.Masks());
    std::uint8_t* top = toned.ScanLine(0);
    const std::uint8_t* sourceTop = std::as_const(bitmap).ScanLine(0);
    forRowRanges(height, threads, [&](int first, int count) {
        for (int r = first; r < first + count; ++r)
            std::memcpy(top + r * step, sourceTop + r * step, static_cast<std::size_t>(stride));
        toner.tone(top + first * step, step, count, width);
    });
    bitmap = std::move(toned);
}

void resize(TBitmap& bitmap, Size size, const Observer& observer)
{
    const bool observed = observer.progress || observer.cancelled;
    const Observer* outer = activeObserver;
    activeObserver = &observer;
    try {
        StretchBitmap(&bitmap, size.width, size.height, observed ? reportPercent : nullptr);
    } catch (...) {
        activeObserver = outer;
        throw;
    }
    activeObserver = outer;
}

TBitmap preview(const TBitmap& toned)
{
    TBitmap square(toned);
    StretchBitmap(&square, previewSize.width, previewSize.height, nullptr);
    return square;
}

void save(const Picture& picture, const std::string& path) { writePicture(picture, picture.format, path); }

std::vector<std::uint8_t> encode(const Picture& picture) { return writePicture(picture, picture.format); }

std::string run(const Job& job, const Observer& observer)
{
    const RunningJob running;
    checkCancelled(observer);
    FileSource source(job.input);
    if (std::string written; runStreamed(job, source, observer, written))
        return written;
    Picture picture = loadPicture(source);
    requirePixels(picture.bitmap);
    checkCancelled(observer);
    tone(picture.bitmap, job.toning);
    if (job.resize)
        resize(picture.bitmap, *job.resize, observer);
    checkCancelled(observer);
    const std::string path = outputPath(job.input, job.output);
    save(picture, path);
    return path;
}

} // namespace workflow
