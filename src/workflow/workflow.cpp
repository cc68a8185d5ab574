#include "workflow.h"

#include "color.h"
#include "errors.h"
#include "imageio.h"
#include "naming.h"
#include "stretchf.h"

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

void requirePixels(const TBitmap& bitmap)
{
    if (bitmap.Empty())
        throw EmptyPicture();
}

void tone(TBitmap& bitmap, const Toning& toning)
{
    if (toning.tone)
        ApplySepia(bitmap, toning.tint.u, toning.tint.v);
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
    checkCancelled(observer);
    Picture picture = loadPicture(job.input);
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
