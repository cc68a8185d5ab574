// A file of any format through the whole run: read, tone, write in its own format and in one other
// (chosen by the input's size), read back: lossless results are the toned picture exactly.
#include "errors.h"
#include "fuzz_check.h"
#include "workflow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Pictures of at most 1 MiB keep a run fast enough to explore.
    ::setenv("TOMAREL_MAX_IMAGE_BYTES", "1048576", 0);
    return 0;
}

namespace {


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Picture toned;
    try {
        toned = workflow::loadPicture({data, size}, ReadOptions{true});
    } catch (const InvalidBitmap&) {
        return 0;
    }
    if (toned.bitmap.Empty() || toned.bitmap.Height() > 65536)
        return 0;
    workflow::tone(toned, workflow::Toning{});
    const auto formats = codecs();
    for (const ImageFormat format : {toned.format, formats[size % formats.size()].format}) {
        workflow::Encoding encoding;
        encoding.format = format;
        // WebP holds at most 16383 pixels a side, JPEG 65500: a larger picture is refused, not written.
        std::vector<std::uint8_t> saved;
        try {
            saved = workflow::encode(toned, encoding);
        } catch (const InvalidSize&) {
            check(format == ImageFormat::Webp || format == ImageFormat::Jpeg);
            continue;
        }
        const Picture back = workflow::loadPicture(saved, ReadOptions{true});
        check(back.format == format);
        check(back.bitmap.Width() == toned.bitmap.Width() && back.bitmap.Height() == toned.bitmap.Height());
        const bool lossy = format == ImageFormat::Jpeg || (format == ImageFormat::Webp && !toned.source.lossless);
        if (lossy)
            continue;
        for (int row = 0; row < toned.bitmap.Height(); ++row)
            check(std::memcmp(back.bitmap.ScanLine(row), toned.bitmap.ScanLine(row), 3 * static_cast<std::size_t>(toned.bitmap.Width())) == 0);
        // An opaque alpha plane may come back as none (libwebp leaves it out).
        const bool keepsAlpha = (codecFor(format).holds & HoldsAlpha) != 0;
        const bool opaque = std::all_of(toned.alpha.begin(), toned.alpha.end(), [](std::uint8_t a) { return a == 255; });
        check(keepsAlpha ? back.alpha == toned.alpha || (opaque && back.alpha.empty()) : back.alpha.empty());
    }
    return 0;
}
