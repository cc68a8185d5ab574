// Speed of StretchBitmap on the preview and on an enlargement, each beside a memcpy of its source.
#include "stretchf.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TBitmap makeSource(int width, int height)
{
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int n = 0; n < 3 * width; ++n) {
            state = state * 1664525u + 1013904223u;
            row[n] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return bitmap;
}

// Wall time of the loop per iteration and destination pixel, in nanoseconds.
void countDestination(benchmark::State& state, std::chrono::steady_clock::time_point start,
                      std::int64_t destinationPixels)
{
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    const double work = static_cast<double>(state.iterations()) * static_cast<double>(destinationPixels);
    state.counters["ns_per_dst_px"] = work > 0 ? elapsed.count() / work : 0.0;
}

void stretch(benchmark::State& state, int width, int height, int targetWidth, int targetHeight)
{
    const TBitmap source = makeSource(width, height);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Assign shares the raster; the resize reads it and never writes it.
        TBitmap work;
        work.Assign(source);
        StretchBitmap(&work, targetWidth, targetHeight);
        benchmark::DoNotOptimize(work.ScanLine(0));
    }
    countDestination(state, start, std::int64_t{targetWidth} * targetHeight);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * width * height);
}

// One plain copy of the same number of source bytes, for scale.
void copySource(benchmark::State& state, int width, int height, int targetWidth, int targetHeight)
{
    const TBitmap source = makeSource(width, height);
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    std::vector<std::uint8_t> copy(rowBytes * static_cast<std::size_t>(height));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int y = 0; y < height; ++y)
            std::memcpy(copy.data() + rowBytes * static_cast<std::size_t>(y), source.ScanLine(y), rowBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    countDestination(state, start, std::int64_t{targetWidth} * targetHeight);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * width * height);
}

void BM_Preview_6000x4000_to_256x256(benchmark::State& state) { stretch(state, 6000, 4000, 256, 256); }
void BM_Preview_MemcpySource(benchmark::State& state) { copySource(state, 6000, 4000, 256, 256); }
void BM_Enlarge_256x256_to_1024x1024(benchmark::State& state) { stretch(state, 256, 256, 1024, 1024); }
void BM_Enlarge_MemcpySource(benchmark::State& state) { copySource(state, 256, 256, 1024, 1024); }

BENCHMARK(BM_Preview_6000x4000_to_256x256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preview_MemcpySource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enlarge_256x256_to_1024x1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enlarge_MemcpySource)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
