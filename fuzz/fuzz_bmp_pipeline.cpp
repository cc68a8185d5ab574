// A file's whole way through the window: read, bring to 24 bits, tone, preview at 256 x 256, save.
#include "bitmap.h"
#include "color.h"
#include "errors.h"
#include "stretchf.h"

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
    TBitmap source;
    try {
        source.LoadFromMemory({data, size});
    } catch (const InvalidBitmap&) {
        return 0;
    }
    if (source.PixelFormat() != pf24bit) {
        source.SetPixelFormat(pf24bit);
        source.ReleasePalette();
    }
    // The width pass of a tall, narrow picture is 256 columns by its height: the harness keeps that,
    // and the row-by-row toning, within the fuzzer's memory and time.
    if (source.Empty() || source.Height() > 65536)
        return 0;
    TBitmap toned(source);
    ApplySepia(toned, 117, 137);
    TBitmap preview(toned);
    StretchBitmap(&preview, 256, 256, nullptr);
    if (preview.Width() != 256 || preview.Height() != 256 || preview.PixelFormat() != pf24bit)
        std::abort();

    // The saved bytes must read back as the same picture.
    const std::vector<std::uint8_t> saved = toned.SaveToMemory();
    TBitmap back;
    back.LoadFromMemory(saved);
    if (back.Width() != toned.Width() || back.Height() != toned.Height())
        std::abort();
    for (int row = 0; row < toned.Height(); ++row)
        if (std::memcmp(static_cast<const TBitmap&>(back).ScanLine(row),
                        static_cast<const TBitmap&>(toned).ScanLine(row),
                        3 * static_cast<std::size_t>(toned.Width())) != 0)
            std::abort();
    return 0;
}
