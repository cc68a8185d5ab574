// The PNG band route against the whole-raster path: for any bytes, the same PNG file (in bands of
// a few rows, across row groups) or the same failure.
#include "bytesink.h"
#include "bytesource.h"
#include "errors.h"
#include "pngcodec.h"
#include "stream.h"
#include "workflow.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // As in the pipeline target: small pictures keep a run fast.
    ::setenv("TOMAREL_MAX_IMAGE_BYTES", "1048576", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || !looksLikePng({data, size}))
        return 0;
    MemorySource source({data, size});
    workflow::Job job;
    job.input = "in.png";
    job.output.path = "out.png";
    // The level comes from the input too, so that stored and compressed groups are both met.
    job.encoding.pngLevel = data[size - 1] % 10;
    std::vector<std::uint8_t> whole;
    std::string wholeFailure;
    try {
        Picture picture = workflow::loadPicture(source);
        workflow::requirePixels(picture.bitmap);
        workflow::tone(picture, job.toning);
        whole = workflow::encode(picture, job.encoding);
    } catch (const std::exception& failure) {
        wholeFailure = failureText(failure);
    }

    std::vector<std::uint8_t> banded;
    try {
        const std::size_t bandBytes = 1 + (data[size / 2] | (data[size / 3] & 0x0F) << 8);
        const bool streamed = workflow::runStreamed(job, source, {},
                                                    [&](const std::function<void(ByteSink&)>& produce) {
                                                        VectorSink sink(banded);
                                                        produce(sink);
                                                    },
                                                    bandBytes);
        if (!streamed)
            return 0;
    } catch (const std::exception& failure) {
        if (failureText(failure) != wholeFailure)
            std::abort();
        return 0;
    }
    if (!wholeFailure.empty() || banded != whole)
        std::abort();
    return 0;
}
