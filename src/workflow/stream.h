// Jobs that never hold the whole raster: read, tone and write a band of rows at a time.
#pragma once

#include "bands.h"
#include "bmpstream.h"
#include "bytesink.h"
#include "bytesource.h"
#include "job.h"
#include "workflow.h"

#include <cstddef>
#include <functional>
#include <string>

namespace workflow {

// How a run writes its result: the atomic writer at the output path by the run's rules, or standard
// output. It calls produce with the sink the bytes go into.
using WriteOut = std::function<void(const std::function<void(ByteSink& sink)>& produce)>;

// Runs job band by band when it and its source allow it: no resize, and a BMP whose rows can be
// read in any order (not run-length data) for a BMP result, or a source runStreamedRows takes
// (stream_rows.h); the result goes out through writeOut and true is returned. Otherwise it returns false having written nothing, and the whole-raster path takes the
// job. The result and the failures are the whole-raster path's, byte for byte and text for text;
// the observer is asked between bands whether to stop (Cancelled). source is the job's input,
// already open. A band holds as many rows as fit in bandBytes, at least one.
[[nodiscard]] bool runStreamed(const Job& job, ByteSource& source, const Observer& observer, const WriteOut& writeOut,
                               std::size_t bandBytes = defaultBandBytes);

// Whether job names a device, FIFO or socket as its output, which is written straight into: a route
// whose failures can come after its first band leaves such a job to the whole-raster path, which
// writes nothing when it fails.
[[nodiscard]] bool namesStraightTarget(const Job& job);

// The 24-bit BMP file of reader's picture, toned as toning says, written into sink a band at a time.
// beforeBand, when given, runs before every band but the first (and may throw to stop it). The band
// buffer is this thread's, kept for its next picture. A picture of a few megabytes is read and toned
// on up to two more threads, a few bands ahead of the writes (the calling thread's), while and as
// soon as the running jobs leave processors free (takeSpareProcessor); reader's source is then read
// from those threads at once.
void streamBmp(BmpBandReader& reader, const Toning& toning, ByteSink& sink, std::size_t bandBytes = defaultBandBytes,
               const std::function<void()>& beforeBand = {});

} // namespace workflow
