#include "workflow.h"

#include "color.h"
#include "errors.h"
#include "imageio.h"
#include "messages.h"
#include "naming.h"
#include "stretchf.h"

#include <cstring>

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

void tone(Picture& picture, const Toning& toning)
{
    tone(picture.bitmap, toning);
    for (Page& page : picture.morePages)
        tone(page.bitmap, toning);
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

namespace {

// Alpha goes through the same resampler as colour: as a grey picture, one of its channels kept.
void resizeAlpha(std::vector<std::uint8_t>& alpha, int width, int height, Size size)
{
    if (alpha.empty())
        return;
    TBitmap grey;
    std::uint8_t* raster = grey.ResetRaster(width, height, pf24bit, 24, false);
    const std::size_t stride = grey.StrideBytes();
    const auto w = static_cast<std::size_t>(width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
        for (std::size_t x = 0; x < w; ++x)
            std::memset(raster + y * stride + 3 * x, alpha[y * w + x], 3);
    StretchBitmap(&grey, size.width, size.height, nullptr);
    const auto newWidth = static_cast<std::size_t>(grey.Width());
    alpha.assign(newWidth * static_cast<std::size_t>(grey.Height()), 0);
    for (int y = 0; y < grey.Height(); ++y) {
        const std::uint8_t* row = grey.ScanLine(y);
        for (std::size_t x = 0; x < newWidth; ++x)
            alpha[static_cast<std::size_t>(y) * newWidth + x] = row[3 * x];
    }
}

} // namespace

void resize(Picture& picture, Size size, const Observer& observer)
{
    resizeAlpha(picture.alpha, picture.bitmap.Width(), picture.bitmap.Height(), size);
    resize(picture.bitmap, size, observer);
    for (Page& page : picture.morePages) {
        resizeAlpha(page.alpha, page.bitmap.Width(), page.bitmap.Height(), size);
        resize(page.bitmap, size, observer);
    }
}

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
    StretchBitmap(&square, previewSize.width, previewSize.height, nullptr);
    return square;
}

std::string pagesLeftOut(const Picture& picture)
{
    const std::uint32_t pages = picture.source.pages;
    if (pages < 2 || !picture.morePages.empty())
        return {};
    return withPath(text(MessageId::NotePages), pages == 2 ? std::string("2") : "2-" + std::to_string(pages));
}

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

namespace {

ImageFormat prepare(Picture& picture, const Encoding& encoding, const std::function<void(const std::string&)>& note,
                    WriteOptions& options)
{
    const ImageFormat format = encoding.format.value_or(picture.format);
    for (const std::string& text : fitToFormat(picture, format, encoding.strip))
        if (note)
            note(text);
    options.quality = encoding.quality;
    options.note = note;
    return format;
}

} // namespace

void save(Picture picture, const std::string& path, const Encoding& encoding,
          const std::function<void(const std::string&)>& note)
{
    WriteOptions options;
    const ImageFormat format = prepare(picture, encoding, note, options);
    writePicture(picture, format, path, options);
}

std::vector<std::uint8_t> encode(Picture picture, const Encoding& encoding,
                                 const std::function<void(const std::string&)>& note)
{
    WriteOptions options;
    const ImageFormat format = prepare(picture, encoding, note, options);
    return writePicture(picture, format, options);
}

std::string run(const Job& job, const Observer& observer)
{
    checkCancelled(observer);
    Picture picture = loadPicture(job.input, ReadOptions{job.encoding.allPages});
    requirePixels(picture.bitmap);
    if (const std::string note = pagesLeftOut(picture); !note.empty() && observer.note)
        observer.note(note);
    checkCancelled(observer);
    tone(picture, job.toning);
    if (job.resize)
        resize(picture, *job.resize, observer);
    checkCancelled(observer);
    const ImageFormat source = picture.format;
    Encoding encoding = job.encoding;
    encoding.format = resultFormat(job, source);
    const std::string path = resultPath(job, source, *encoding.format);
    save(std::move(picture), path, encoding, observer.note);
    return path;
}

} // namespace workflow
