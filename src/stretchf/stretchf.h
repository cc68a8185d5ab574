// stretchf: resizes a bitmap one axis at a time, cubic when enlarging, area-averaged when reducing.
#pragma once

#include "bitmap.h"
#include "kernel_level.h"

#include <cstddef>
#include <cstdint>

// Progress of a whole resize in percent (0..100); a plain function, nullptr reports nothing.
using TProgressProc = void (*)(std::int32_t percent);

namespace stretchf {

// Called before each table of a pass is allocated; throwing std::bad_alloc from it is taken as that
// allocation failing.
using TableHook = void (*)(std::size_t bytes);

// The table hook that setups made on this thread take by default, for tests that reach the passes
// through the layers above them (which pass no setup of their own); null, as it starts, calls nothing.
void setThreadTableHook(TableHook hook);
TableHook threadTableHook();

// Destination rows first .. first + count - 1 of a pass; a negative count runs to the last row.
// Every row of a pass is made from the source alone, so any split of the rows over calls (on any
// threads, in any order) writes the bytes of one call over all of them.
struct RowRange {
    std::int32_t first = 0;
    std::int32_t count = -1;
};

// What the passes run on. The defaults are what every program wants: the kernels of the process's
// level (TOMAREL_KERNEL or the processor's best) and plain memory. Tests and benchmarks set others,
// to compare the kernels of two levels in one process or to see a pass run out of memory.
struct PassSetup {
    KernelLevel level = activeKernelLevel(); // must be supported (kernelLevelSupported)
    TableHook beforeTable = threadTableHook(); // null calls nothing
    RowRange rows{}; // the destination rows a pass writes; all of them by default
};

} // namespace stretchf

// Resizes bitmap in place to width x height, the width first. A null or empty bitmap is left alone;
// otherwise a target size of 0 or less throws InvalidSize before anything changes, and a bitmap that
// is not 24-bit is converted (and gives up its palette) even when neither size changes.
void StretchBitmap(TBitmap* bitmap, std::int32_t width, std::int32_t height, TProgressProc progress = nullptr,
                   const stretchf::PassSetup& setup = {});

// The four passes. Both bitmaps are 24-bit; along the pass's axis the destination already has the
// target size (larger for Enlarge, smaller for Reduce), along the other axis the source's size.
// Every destination pixel is written; neither bitmap changes size or format. A pass that cannot get
// memory for its tables throws std::bad_alloc having written nothing and reported nothing beyond
// its first value.
// The width passes report 0 first and then 0..50 row by row, the height passes 50 and then 50..100.
// A pass given a range of rows (setup.rows, which must lie within the destination) writes only those
// and reports them as if they were the whole pass; the tables it builds are those its rows need.
void EnlargeHorizontal(const TBitmap& source, TBitmap& destination, TProgressProc progress,
                       const stretchf::PassSetup& setup = {});
void ReduceHorizontal(const TBitmap& source, TBitmap& destination, TProgressProc progress,
                      const stretchf::PassSetup& setup = {});
void EnlargeVertical(const TBitmap& source, TBitmap& destination, TProgressProc progress,
                     const stretchf::PassSetup& setup = {});
void ReduceVertical(const TBitmap& source, TBitmap& destination, TProgressProc progress,
                    const stretchf::PassSetup& setup = {});
