// The resampler's passes with their rows split over threads, for the whole-raster jobs and the
// preview of one big picture.
#pragma once

#include "job.h"
#include "stretchf.h"

namespace workflow {

// StretchBitmap(&bitmap, size, progress, setup) with each pass's destination rows split over up to
// `threads` threads (0: as many as threadsFor grants the larger raster of the pass). The bytes are
// StretchBitmap's at every count. A split pass reports its first value and then, on the calling
// thread only, its share of rows done, ending at 50 or 100; a throwing progress stops the pass once
// the other threads have finished the rows they hold.
void stretchRows(TBitmap& bitmap, Size size, unsigned threads = 0, TProgressProc progress = nullptr,
                 const stretchf::PassSetup& setup = {});

} // namespace workflow
