// PNG results: the encoder's threads, and PNG to PNG jobs read, toned and written a band at a time.
#pragma once

#include "codec.h"
#include "stream.h"

#include <cstddef>

namespace workflow {

// Lets a writer run its tasks on this job's share of the processors (PNG's row groups).
void shareProcessors(WriteOptions& options);
// ... and a reader (a TIFF's compressed strips).
void shareProcessors(ReadOptions& options);

// runStreamed's route for a PNG source: taken when the result is a PNG file (not standard output
// nor a device or FIFO named as the output, where a fault found halfway would leave half a file)
// and the source is not interlaced. Otherwise false, with nothing written.
[[nodiscard]] bool runStreamedPng(const Job& job, ByteSource& source, const Observer& observer, const WriteOut& writeOut,
                                  std::size_t bandBytes = defaultBandBytes);

} // namespace workflow
