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

// A job with Encoding::keepLuma: a JPEG source of YCbCr or grey written as a JPEG from its DCT
// blocks (imageio's CoefficientTinter), luma's kept, chroma the tint. Anything else (another source
// format or colour model, a result not JPEG, a resize, split toning, a strength below 100, no tone)
// fails with KeepLumaRefused before anything is written. The metadata, the notes and the rules of the
// output are the pixel route's. Into standard output or a target named to be written straight into,
// the whole source is read before the first byte goes out; into the atomic writer's temporary file
// it is read on a second thread as the rows are written, when the job's share of the processors
// has two.
void runKeptLuma(const Job& job, ByteSource& source, const Observer& observer, const WriteOut& writeOut);

} // namespace workflow
