#include "workflow.h"

#include "color.h"
#include "errors.h"
#include "imageio.h"
#include "naming.h"
#include "stretchf.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <unistd.h>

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

std::string mebibytes(std::uint64_t bytes)
{
    constexpr double mib = 1024.0 * 1024.0;
    return std::to_string(static_cast<std::uint64_t>(static_cast<double>(bytes) / mib + 0.5)) + " MiB";
}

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
    ByteSink& m_sink;
    const Observer& m_observer;
};

std::string standardName(MessageId id) { return std::string(text(id)); }

Picture loadStandardInput(const Observer& observer)
{
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;
    for (;;) {
        if (bytes.size() - used < (std::size_t{1} << 16))
            bytes.resize(std::max<std::size_t>(bytes.size() * 2, std::size_t{1} << 20));
        const ::ssize_t got = ::read(STDIN_FILENO, bytes.data() + used, bytes.size() - used);
        if (got < 0) {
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
    return loadPicture(std::span<const std::uint8_t>(bytes));
}

void writeStandardOutput(const Picture& picture, const WriteRules& rules, const Observer& observer)
{
    const std::string name = standardName(MessageId::StandardOutput);
    if (rules.notSameAs && fileIdOfDescriptor(STDOUT_FILENO) == rules.notSameAs)
        throw FileCreateError(name, std::string(text(MessageId::SameAsInput)));
    try {
        DescriptorSink out(STDOUT_FILENO);
        WatchedSink sink(out, observer);
        codecFor(picture.format).write(picture, sink);
    } catch (const std::system_error& error) {
        throw FileCreateError(name, error.code());
    }
}

} // namespace

ResizeTooLarge::ResizeTooLarge(Size size, std::uint64_t needBytes, std::uint64_t limitBytes)
    : TomarelError(MessageId::ResizeTooLarge,
                   withPath(text(MessageId::ResizeTooLarge), resizeSizes(size, needBytes, limitBytes)))
{
}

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
    // The width pass makes a raster of the new width and the old height before the final one.
    if (!bitmap.Empty()) {
        if (size.width != bitmap.Width())
            requireRasterWithinLimit({size.width, bitmap.Height()});
        requireRasterWithinLimit(size);
    }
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

void save(const Picture& picture, const std::string& path, const WriteRules& rules, const Observer& observer)
{
    const Codec& codec = codecFor(picture.format);
    writeFileAtomically(
        path,
        [&](ByteSink& out) {
            WatchedSink sink(out, observer);
            codec.write(picture, sink);
        },
        rules);
}

std::vector<std::uint8_t> encode(const Picture& picture) { return writePicture(picture, picture.format); }

std::string saveResult(const Picture& picture, const std::string& input, const Output& output)
{
    const std::string path = outputPath(input, output);
    save(picture, path, WriteRules{output.path.has_value(), output.keepExisting, fileIdOf(input)});
    return path;
}

std::string run(const Job& job, const Observer& observer)
{
    checkCancelled(observer);
    // What can be refused without reading the input is refused first, so nothing large is read or
    // allocated in vain.
    if (job.resize)
        requireRasterWithinLimit(*job.resize);
    const std::optional<FileId> input = job.standardInput ? fileIdOfDescriptor(STDIN_FILENO) : fileIdOf(job.input);
    if (!input && !job.standardInput)
        throw FileOpenError(job.input, std::error_code(errno, std::system_category()));
    const std::string path = outputPath(job.input, job.output);
    const WriteRules rules{job.output.path.has_value() && !job.output.standardOutput, job.output.keepExisting, input};
    if (!job.output.standardOutput)
        inspectOutput(path, rules);

    Picture picture = job.standardInput ? loadStandardInput(observer) : loadPicture(job.input);
    requirePixels(picture.bitmap);
    checkCancelled(observer);
    tone(picture.bitmap, job.toning);
    if (job.resize)
        resize(picture.bitmap, *job.resize, observer);
    checkCancelled(observer);
    if (job.output.standardOutput)
        writeStandardOutput(picture, rules, observer);
    else
        save(picture, path, rules, observer);
    return path;
}

} // namespace workflow
