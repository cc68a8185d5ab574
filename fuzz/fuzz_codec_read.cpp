// One reader (chosen at build time by FUZZ_READER) on arbitrary bytes: limits, colour types,
// metadata and pages as our wrapper handles them, all pages of a TIFF.
#include "errors.h"
#include "fuzz_check.h"
#include "fuzz_kept.h"
#include "jpegcodec.h"
#include "pngcodec.h"
#include "rowio.h"
#include "tiffcodec.h"
#include "webpcodec.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Keep single inputs within the fuzzer's memory limit; the default limit is tested elsewhere.
    ::setenv("TOMAREL_MAX_IMAGE_BYTES", "67108864", 0);
    return 0;
}

namespace {


// Whatever was accepted is a 24-bit raster with an alpha plane of its size or none, addressable
// over its whole width in a spread of rows.
void checkPage(const TBitmap& bitmap, const std::vector<std::uint8_t>& alpha)
{
    check(bitmap.PixelFormat() == pf24bit && !bitmap.Empty());
    check(alpha.empty() || alpha.size() == static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height()));
    const int step = bitmap.Height() / 64 + 1;
    volatile std::uint8_t sink = 0;
    for (int row = 0; row < bitmap.Height(); row += step) {
        const std::uint8_t* line = bitmap.ScanLine(row);
        sink = static_cast<std::uint8_t>(sink ^ line[0] ^ line[3 * static_cast<std::size_t>(bitmap.Width()) - 1]);
    }
}

#ifdef FUZZ_COEFFICIENTS
// The coefficient route of a picture the pixel reader took: written whole, the same bytes whether
// the blocks were read first or on a second thread, and a JPEG the reader takes again. Its failures
// are the reader's kinds.
void checkCoefficients(const std::uint8_t* data, std::size_t size, bool pixelsRead)
{
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    bool failed[2] = {false, false};
    for (unsigned threads : {1u, 2u}) {
        MemorySource source({data, size});
        std::vector<std::uint8_t>& out = threads == 1 ? first : second;
        try {
            const std::unique_ptr<CoefficientTinter> tinter = openCoefficientTinter(source);
            if (!tinter || !tinter->refusal().empty())
                return;
            if (threads == 1)
                tinter->read();
            VectorSink sink(out);
            WriteOptions options;
            options.threads = threads;
            tinter->write(117, 137, options, sink);
        } catch (const std::runtime_error&) { // the reader's kinds, or the writer's "JPEG: ..."
            failed[threads - 1] = true;
        }
    }
    check(failed[0] == failed[1]);
    if (failed[0])
        return;
    check(first == second);
    if (pixelsRead) {
        MemorySource written(first);
        const Picture back = decodeJpeg(written, {});
        check(!back.bitmap.Empty());
    }
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemorySource source({data, size});
    Picture picture;
    try {
        picture = FUZZ_READER(source, ReadOptions{true});
    } catch (const InvalidBitmap&) {
#ifdef FUZZ_COEFFICIENTS
        checkCoefficients(data, size, false);
#endif
        return 0;
    }
#ifdef FUZZ_COEFFICIENTS
    checkCoefficients(data, size, true);
#endif
    checkPage(picture.bitmap, picture.alpha);
    for (const Page& page : picture.morePages)
        checkPage(page.bitmap, page.alpha);
    const Metadata& m = picture.metadata;
    check(m.icc.size() + m.exif.size() + m.xmp.size() <= maxMetadataBytes);
    check(m.orientation >= 1 && m.orientation <= 8);
    check(picture.morePages.size() < picture.source.pages || picture.morePages.empty());
    if (const std::size_t bytes = rasterBytes(picture.bitmap); bytes > 0 && bytes <= keptCheckBytes) {
        const KeepRasters keep;
        leaveKeptRaster(bytes);
        MemorySource again({data, size});
        const Picture second = FUZZ_READER(again, ReadOptions{true});
        checkSameRaster(picture.bitmap, second.bitmap);
        check(picture.alpha == second.alpha && picture.morePages.size() == second.morePages.size());
        for (std::size_t i = 0; i < picture.morePages.size(); ++i) {
            checkSameRaster(picture.morePages[i].bitmap, second.morePages[i].bitmap);
            check(picture.morePages[i].alpha == second.morePages[i].alpha);
        }
    }
    return 0;
}
