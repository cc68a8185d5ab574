#include "stretchrows.h"

#include "parallel.h"

#include <algorithm>
#include <cstdint>

namespace workflow {

namespace {

using Pass = void (*)(const TBitmap&, TBitmap&, TProgressProc, const stretchf::PassSetup&);

std::uint64_t rasterBytes(const TBitmap& bitmap)
{
    return static_cast<std::uint64_t>(bitmap.StrideBytes()) * static_cast<std::uint64_t>(bitmap.Height());
}

void runPass(Pass pass, const TBitmap& source, TBitmap& destination, unsigned threads, TProgressProc progress,
             const stretchf::PassSetup& setup)
{
    // A reduction's cost follows what it reads, an enlargement's what it writes.
    const unsigned count = threads != 0 ? threads : threadsFor(std::max(rasterBytes(source), rasterBytes(destination)));
    if (count <= 1) {
        pass(source, destination, progress, setup);
        return;
    }
    // The threads write through ScanLine, which must find the raster unshared; it is a fresh one.
    destination.ScanLine(0);
    forRowRanges(destination.Height(), count, [&](int first, int rows) {
        stretchf::PassSetup part = setup;
        part.rows = {first, rows};
        pass(source, destination, first == 0 ? progress : nullptr, part);
    });
}

} // namespace

void stretchRows(TBitmap& bitmap, Size size, unsigned threads, TProgressProc progress, const stretchf::PassSetup& setup)
{
    // The empty bitmap, the refused sizes and the one-thread case are StretchBitmap's own.
    if (threads == 1 || bitmap.Empty() || size.width <= 0 || size.height <= 0) {
        StretchBitmap(&bitmap, size.width, size.height, progress, setup);
        return;
    }
    if (bitmap.PixelFormat() != pf24bit) {
        bitmap.SetPixelFormat(pf24bit);
        bitmap.ReleasePalette();
    }
    // The same steps as StretchBitmap's: each pass reads the bitmap and writes a fresh raster.
    TBitmap temporary;
    const TBitmap& source = bitmap;
    if (size.width != bitmap.Width()) {
        temporary.Assign(bitmap);
        temporary.SetWidth(size.width);
        runPass(size.width > bitmap.Width() ? EnlargeHorizontal : ReduceHorizontal, source, temporary, threads,
                progress, setup);
        bitmap.Assign(temporary);
    }
    if (size.height != bitmap.Height()) {
        temporary.Assign(bitmap);
        temporary.SetHeight(size.height);
        runPass(size.height > bitmap.Height() ? EnlargeVertical : ReduceVertical, source, temporary, threads,
                progress, setup);
        bitmap.Assign(temporary);
    }
}

} // namespace workflow
