// The row readers and writers against the whole-picture codecs: for any bytes that a row reader
// takes, the same pixels, alpha and metadata (in bands of a few rows, the size chosen by the input)
// or the same failure; and the row writer of the source's format, fed in such bands, writes the
// whole-picture writer's bytes.
#include "errors.h"
#include "fuzz_check.h"
#include "imageio.h"
#include "rowio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // As in the pipeline target: small pictures keep a run fast.
    ::setenv("TOMAREL_MAX_IMAGE_BYTES", "1048576", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    MemorySource source({data, size});
    // Half the inputs have the row reader's tasks (a TIFF's compressed strips) on two threads: the
    // same outcome as the whole-picture reader's on one.
    ReadOptions options;
    if ((data[size - 1] & 0x80) != 0) {
        options.threads = 2;
        options.runTasks = [](std::size_t count, const std::function<void(std::size_t)>& task) {
            std::thread helper([&] {
                for (std::size_t i = 1; i < count; i += 2)
                    task(i);
            });
            for (std::size_t i = 0; i < count; i += 2)
                task(i);
            helper.join();
        };
    }
    std::unique_ptr<RowReader> reader;
    try {
        reader = openRowReader(source, options);
    } catch (const std::exception&) {
        return 0; // the header's failures are the whole reader's own code
    }
    if (!reader)
        return 0;

    Picture whole;
    std::string wholeFailure;
    try {
        whole = readPicture({data, size});
    } catch (const std::exception& failure) {
        wholeFailure = failureText(failure);
    }

    const std::uint32_t width = reader->width();
    const std::uint32_t height = reader->height();
    const std::uint32_t band = 1 + data[size - 1] % 19;
    Picture rows = reader->info();
    TBitmap& bitmap = rows.bitmap;
    bitmap.ResetRaster(static_cast<int>(width), static_cast<int>(height), pf24bit, 24, false);
    if (reader->hasAlpha())
        rows.alpha.assign(std::size_t{width} * height, 0);
    try {
        for (std::uint32_t y = 0; y < height; y += band) {
            const std::uint32_t n = std::min(band, height - y);
            reader->read(bitmap.ScanLine(static_cast<int>(y)), bitmap.StrideBytes(),
                         rows.alpha.empty() ? nullptr : rows.alpha.data() + std::size_t{y} * width, n);
        }
        reader->finish();
    } catch (const std::exception& failure) {
        check(failureText(failure) == wholeFailure);
        return 0;
    }
    check(wholeFailure.empty());
    check(rows.format == whole.format && rows.metadata == whole.metadata && rows.alpha == whole.alpha);
    check(bitmap.Width() == whole.bitmap.Width() && bitmap.Height() == whole.bitmap.Height());
    for (int y = 0; y < bitmap.Height(); ++y)
        check(std::memcmp(bitmap.ScanLine(y), whole.bitmap.ScanLine(y), 3 * std::size_t{width}) == 0);

    // The writer: the same bytes as the whole-picture writer of this picture, or its failure.
    std::vector<std::uint8_t> expected;
    std::string expectedFailure;
    try {
        expected = writePicture(whole, whole.format);
    } catch (const std::exception& failure) {
        expectedFailure = failureText(failure);
    }
    std::vector<std::uint8_t> written;
    try {
        VectorSink sink(written);
        const std::unique_ptr<RowWriter> writer =
            openRowWriter(whole.format, rows, width, height, !rows.alpha.empty(), {}, sink);
        for (std::uint32_t y = 0; y < height; y += band) {
            const std::uint32_t n = std::min(band, height - y);
            writer->write(bitmap.ScanLine(static_cast<int>(y)), static_cast<std::ptrdiff_t>(bitmap.StrideBytes()),
                          rows.alpha.empty() ? nullptr : rows.alpha.data() + std::size_t{y} * width, n);
        }
        writer->finish();
    } catch (const std::exception& failure) {
        check(failureText(failure) == expectedFailure);
        return 0;
    }
    check(expectedFailure.empty() && written == expected);
    return 0;
}
