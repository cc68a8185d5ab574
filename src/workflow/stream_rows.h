// Jobs on JPEG and TIFF sources that never hold the whole raster: the codec's rows a band at a time.
#pragma once

#include "bytesource.h"
#include "job.h"
#include "stream.h"
#include "workflow.h"

#include <cstddef>

namespace workflow {

// runStreamed's route for sources other than BMP: no resize, a source whose rows come in order
// (openRowReader), a result of a format written row by row (JPEG or TIFF), and a result that is
// all or nothing (the atomic writer's temporary file, not standard output nor a device or FIFO the
// user named, into which a failure found late would leave a part). Otherwise it returns false
// having written nothing. The result, its notes and the failures are the whole-raster path's.
[[nodiscard]] bool runStreamedRows(const Job& job, ByteSource& source, const Observer& observer,
                                   const WriteOut& writeOut, std::size_t bandBytes = defaultBandBytes);

} // namespace workflow
