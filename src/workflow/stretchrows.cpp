#include "stretchrows.h"

#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace workflow {

namespace {

using Pass = void (*)(const TBitmap&, TBitmap&, TProgressProc, const stretchf::PassSetup&);

std::uint64_t rasterBytes(const TBitmap& bitmap)
{
    return static_cast<std::uint64_t>(bitmap.StrideBytes()) * static_cast<std::uint64_t>(bitmap.Height());
}

// base: where the pass's half of the percentages starts, 0 for the width and 50 for the height.
void runPass(Pass pass, const TBitmap& source, TBitmap& destination, unsigned threads, TProgressProc progress,
             std::int32_t base, const stretchf::PassSetup& setup)
{
    // A reduction's cost follows what it reads, an enlargement's what it writes.
    const unsigned count = threads != 0 ? threads : threadsFor(std::max(rasterBytes(source), rasterBytes(destination)));
    if (count <= 1) {
        pass(source, destination, progress, setup);
        return;
    }
    // A few pieces per thread, taken one at a time, so that a processor busy with another program
    // holds up one piece; each piece builds the tables of its own rows again, which costs little
    // beside its rows. The calling thread reports the pieces done after each of its own.
    const int rows = destination.Height();
    const int pieces = std::min(rows, static_cast<int>(count) * 4);
    if (progress != nullptr)
        progress(base);
    std::int32_t reported = base;
    std::atomic<int> done{0};
    const std::thread::id caller = std::this_thread::get_id();
    // The threads write through ScanLine, which must find the raster unshared; it is a fresh one.
    destination.ScanLine(0);
    forEachPiece(pieces, count, [&](const std::function<int()>& take) {
        const bool reporting = progress != nullptr && std::this_thread::get_id() == caller;
        for (int piece = take(); piece >= 0; piece = take()) {
            // Rows split as evenly as they go: the first rows % pieces pieces get one row more.
            stretchf::PassSetup part = setup;
            part.rows = {piece * (rows / pieces) + std::min(piece, rows % pieces),
                         rows / pieces + (piece < rows % pieces ? 1 : 0)};
            pass(source, destination, nullptr, part);
            const int finished = done.fetch_add(1) + 1;
            if (reporting) {
                reported = base + static_cast<std::int32_t>(std::int64_t{finished} * 50 / pieces);
                progress(reported);
            }
        }
    });
    if (progress != nullptr && reported != base + 50)
        progress(base + 50);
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
                progress, 0, setup);
        bitmap.Assign(temporary);
    }
    if (size.height != bitmap.Height()) {
        temporary.Assign(bitmap);
        temporary.SetHeight(size.height);
        runPass(size.height > bitmap.Height() ? EnlargeVertical : ReduceVertical, source, temporary, threads,
                progress, 50, setup);
        bitmap.Assign(temporary);
    }
}

} // namespace workflow
