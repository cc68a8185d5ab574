// The resampler's passes with their rows split over threads, for the whole-raster jobs and the
// preview of one big picture.
#pragma once

#include "job.h"
#include "stretchf.h"

namespace workflow {

// StretchBitmap(&bitmap, size, progress, setup) with each pass's destination rows split over up to
// `threads` threads (0: as many as threadsFor grants the larger raster of the pass). The bytes are
// StretchBitmap's at every count. Only the calling thread's rows are reported, each pass's as the
// whole of it, so a throwing progress stops the pass once the other threads have done their rows.
void stretchRows(TBitmap& bitmap, Size size, unsigned threads = 0, TProgressProc progress = nullptr,
                 const stretchf::PassSetup& setup = {});

} // namespace workflow
