// The band reader against the whole-picture reader: for any bytes, the same 24-bit file (in bands
// of a few rows, so that many band boundaries are crossed) or the same failure.
#include "bmpcodec.h"
#include "bytesink.h"
#include "bytesource.h"
#include "color.h"
#include "errors.h"
#include "stream.h"
#include "workflow.h"

#include <cstdlib>
#include <string>
#include <typeinfo>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // As in the pipeline target: small pictures keep a run fast.
    ::setenv("TOMAREL_MAX_IMAGE_BYTES", "1048576", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The band route is taken only for content that is a BMP; anything else goes the whole way.
    if (size == 0 || !looksLikeBmp({data, size}))
        return 0;
    MemorySource source({data, size});
    std::vector<std::uint8_t> whole;
    std::string wholeFailure;
    try {
        Picture picture = workflow::loadPicture(source);
        ApplySepia(picture.bitmap, 117, 137);
        whole = workflow::encode(picture);
    } catch (const std::exception& failure) {
        wholeFailure = failureText(failure);
    }

    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> banded;
    try {
        BmpBandReader reader(source, scratch);
        if (!reader.banded())
            return 0;
        VectorSink sink(banded);
        // The band size comes from the input too: 1 to 4096 bytes.
        const std::size_t bandBytes = 1 + (data[size - 1] | (data[size / 2] & 0x0F) << 8);
        workflow::streamBmp(reader, workflow::Toning{}, sink, bandBytes);
    } catch (const std::exception& failure) {
        if (failureText(failure) != wholeFailure)
            std::abort();
        return 0;
    }
    if (!wholeFailure.empty() || banded != whole)
        std::abort();
    return 0;
}
