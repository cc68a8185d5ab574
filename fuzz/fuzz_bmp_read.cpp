// The BMP reader on arbitrary bytes, through the same decoder as LoadFromFile.
#include "bitmap.h"
#include "imageio.h"
#include "errors.h"
#include "fuzz_kept.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Keep single inputs within the fuzzer's memory limit; the default limit is tested elsewhere.
    ::setenv("TOMAREL_MAX_IMAGE_BYTES", "67108864", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TBitmap bitmap;
    try {
        LoadFromMemory(bitmap, {data, size});
    } catch (const InvalidBitmap&) {
        return 0;
    }
    // Whatever was accepted must be addressable over its whole width; a picture may have millions
    // of rows (even of zero width), so a spread of at most about 1000 of them is touched.
    const std::size_t rowBytes = rowStride(bitmap.Width(), bitmap.BitCount());
    const std::int64_t rows = bitmap.Height();
    const std::int64_t step = rows / 1024 + 1;
    volatile std::uint8_t sink = 0;
    const auto touch = [&](std::int64_t row) {
        const std::uint8_t* line = static_cast<const TBitmap&>(bitmap).ScanLine(static_cast<int>(row));
        if (rowBytes > 0)
            sink = static_cast<std::uint8_t>(sink ^ line[0] ^ line[rowBytes - 1]);
    };
    for (std::int64_t row = 0; row < rows; row += step)
        touch(row);
    if (rows > 0)
        touch(rows - 1);
    if (const std::size_t bytes = rasterBytes(bitmap); bytes > 0 && bytes <= keptCheckBytes) {
        const KeepRasters keep;
        leaveKeptRaster(bytes);
        TBitmap again;
        LoadFromMemory(again, {data, size});
        checkSameRaster(bitmap, again);
    }
    return 0;
}
