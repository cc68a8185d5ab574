// One reader (chosen at build time by FUZZ_READER) on arbitrary bytes: limits, colour types,
// metadata and pages as our wrapper handles them, all pages of a TIFF.
#include "errors.h"
#include "fuzz_check.h"
#include "fuzz_kept.h"
#include "jpegcodec.h"
#include "pngcodec.h"
#include "tiffcodec.h"
#include "webpcodec.h"

#include <cstdio>
#include <cstdlib>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemorySource source({data, size});
    Picture picture;
    try {
        picture = FUZZ_READER(source, ReadOptions{true});
    } catch (const InvalidBitmap&) {
        return 0;
    }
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
