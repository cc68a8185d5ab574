// Decoding and encoding speed of every format on a 6000 x 4000 photo-like picture (WebP lossless,
// being slow, on 1500 x 1000), the whole read-tone-write of a JPEG, and libjpeg's own decode to RGB
// beside ours for the cost of the wrapper. Figures only.
#include "bench_picture.h"
#include "imageio.h"
#include "workflow.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <jpeglib.h>
#include <map>
#include <vector>

namespace {

// Smooth gradients with a little noise: closer to a photo than random bytes, whose compressed
// size and speed no camera produces.
TBitmap photoPicture(int width, int height)
{
    TBitmap bitmap;
    // The benchmarks below ask for a size once through source(), so these sine and cosine calls
    // per sample are paid outside the timed loops.
    bitmap.ResetRaster(width, height, pf24bit, 24, false);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                // Each channel has its own phase and period (300, 340 and 380 columns per radian),
                // so the three planes differ.
                const double wave = 128 + 80 * std::sin((x + 400.0 * c) / (300.0 + 40 * c)) * std::cos((y + 200.0 * c) / 250.0);
                // The top three bits of state give 0 to 7, so the noise runs from -4 to 3; the
                // wave stays within 48 to 208, which puts samples at 44 to 211, inside the clamp's
                // limits. High bits are used because the low bits of such a generator repeat after
                // short cycles.
                row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(wave) + static_cast<int>(state >> 29) - 4, 0, 255));
            }
    }
    return bitmap;
}

// Builds the picture for a size on first request and hands out the cached one afterwards. The
// reference stays valid while other sizes are added, since std::map does not move its elements.
// Callers that change settings work on a copy.
const Picture& source(int width, int height)
{
    static std::map<std::pair<int, int>, Picture> pictures;
    auto& picture = pictures[{width, height}];
    if (picture.bitmap.Empty())
        picture.bitmap = photoPicture(width, height);
    return picture;
}

// The source in format, as the benchmarks' input file.
const std::vector<std::uint8_t>& file(ImageFormat format, bool lossless, int width, int height)
{
    // lossless is part of the key because WebP is measured both ways, and the two files must not
    // replace each other.
    static std::map<std::tuple<int, bool, int, int>, std::vector<std::uint8_t>> files;
    auto& bytes = files[{static_cast<int>(format), lossless, width, height}];
    if (bytes.empty()) {
        // A copy, so that the settings below stay out of the picture cached by source().
        Picture picture = source(width, height);
        picture.source.lossless = lossless;
        picture.source.compression = 8; // deflate for TIFF
        bytes = writePicture(picture, format);
    }
    return bytes;
}

// What one run measures; the size is not a benchmark argument but follows from the other two in
// caseOf().
struct Case {
    ImageFormat format;
    bool lossless;
    int width, height;
};

// Reads the arguments in the order formats() gives them: {Webp, 1} becomes 1500 x 1000, {Webp, 0}
// stays at 6000 x 4000.
Case caseOf(const benchmark::State& state)
{
    const auto format = static_cast<ImageFormat>(state.range(0));
    const bool lossless = state.range(1) != 0;
    const bool small = format == ImageFormat::Webp && lossless;
    return {format, lossless, small ? 1500 : 6000, small ? 1000 : 4000};
}

void setCounters(benchmark::State& state, const Case& c, std::size_t fileBytes)
{
    const double pixels = static_cast<double>(c.width) * c.height;
    // The library multiplies this by the iterations and divides by the elapsed time: 24 Mpixel at
    // 100 ms per iteration shows as 240.
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file MB"] = static_cast<double>(fileBytes) / 1e6;
    state.SetLabel(std::string(codecFor(c.format).name) + (c.lossless ? " lossless" : "") + " " + std::to_string(c.width) + "x" +
                   std::to_string(c.height));
}

void Decode(benchmark::State& state)
{
    const Case c = caseOf(state);
    // Fetched before the loop, so that making the input file does not count.
    const auto& bytes = file(c.format, c.lossless, c.width, c.height);
    for (auto _ : state)
        benchmark::DoNotOptimize(readPicture(bytes));
    setCounters(state, c, bytes.size());
}

void Encode(benchmark::State& state)
{
    const Case c = caseOf(state);
    Picture picture = source(c.width, c.height);
    picture.source.lossless = c.lossless;
    picture.source.compression = 8;
    // Outlives the loop because bytes is gone after each iteration; the last size feeds the "file
    // MB" counter.
    std::size_t size = 0;
    for (auto _ : state) {
        const auto bytes = writePicture(picture, c.format);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    setCounters(state, c, size);
}

// Read, tone, write in memory, as one run of tomarel-cli does it (without the file system).
void ReadToneWrite(benchmark::State& state)
{
    const Case c = caseOf(state);
    const auto& bytes = file(c.format, c.lossless, c.width, c.height);
    for (auto _ : state) {
        // Loaded anew in each iteration, as encode() is given the picture by move.
        Picture picture = workflow::loadPicture(bytes);
        workflow::tone(picture, workflow::Toning{});
        benchmark::DoNotOptimize(workflow::encode(std::move(picture)));
    }
    // "file MB" is the size of the input here, not of the encoded result.
    setCounters(state, c, bytes.size());
}

// libjpeg alone: memory source, decode to RGB rows in one buffer.
void PlainLibjpegDecode(benchmark::State& state)
{
    const auto& bytes = file(ImageFormat::Jpeg, false, 6000, 4000);
    // Allocated and filled once, so the loop reuses memory that is already touched.
    std::vector<std::uint8_t> rgb(6000 * 4000 * 3);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr errors{};
        // The error manager has to be in place before jpeg_create_decompress, which may already
        // report through it.
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // jpeg_read_scanlines advances output_scanline, which thus selects the next row: row
            // 3999 starts at byte 71,982,000 and ends the 72,000,000-byte buffer.
            JSAMPROW row = rgb.data() + std::size_t{cinfo.output_scanline} * 6000 * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(rgb.data());
    }
    // 6000 x 4000 pixels in millions, the unit setCounters() uses, so the figure compares directly
    // with Decode for JPEG.
    state.counters["Mpixel/s"] = benchmark::Counter(24.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The order of each pair must match what caseOf() reads. Wall time is used so that work done on
// other threads would count as elapsed time too.
void formats(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"format", "lossless"});
    b->Args({static_cast<int>(ImageFormat::Bmp), 1});
    b->Args({static_cast<int>(ImageFormat::Png), 1});
    b->Args({static_cast<int>(ImageFormat::Jpeg), 0});
    b->Args({static_cast<int>(ImageFormat::Webp), 0});
    b->Args({static_cast<int>(ImageFormat::Webp), 1});
    b->Args({static_cast<int>(ImageFormat::Tiff), 1});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(Decode)->Apply(formats);
BENCHMARK(Encode)->Apply(formats);
BENCHMARK(ReadToneWrite)->Apply(formats);
// Takes no arguments, as its format and size are fixed, so formats() is not applied.
BENCHMARK(PlainLibjpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
