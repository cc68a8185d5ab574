// A file's whole way through the window: read, bring to 24 bits, tone, preview at 256 x 256, save.
#include "bitmap.h"
#include "errors.h"
#include "workflow.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Pictures of at most 1 MiB keep a run fast enough to explore; the reader's own target takes
    // the large sizes.
    ::setenv("TOMAREL_MAX_IMAGE_BYTES", "1048576", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Picture source;
    try {
        source = workflow::loadPicture({data, size});
    } catch (const InvalidBitmap&) {
        return 0;
    }
    // The width pass of a tall, narrow picture is 256 columns by its height: the harness keeps that,
    // and the row-by-row toning, within the fuzzer's memory and time.
    if (source.bitmap.Empty() || source.bitmap.Height() > 65536)
        return 0;
    Picture toned(source);
    workflow::tone(toned.bitmap, workflow::Toning{});
    const TBitmap preview = workflow::preview(toned.bitmap);
    if (preview.Width() != 256 || preview.Height() != 256 || preview.PixelFormat() != pf24bit)
        std::abort();

    // The saved bytes must read back as the same picture.
    const std::vector<std::uint8_t> saved = workflow::encode(toned);
    const Picture back = workflow::loadPicture(saved);
    const TBitmap& a = back.bitmap;
    const TBitmap& b = toned.bitmap;
    if (a.Width() != b.Width() || a.Height() != b.Height())
        std::abort();
    for (int row = 0; row < b.Height(); ++row)
        if (std::memcmp(a.ScanLine(row), b.ScanLine(row), 3 * static_cast<std::size_t>(b.Width())) != 0)
            std::abort();
    return 0;
}
