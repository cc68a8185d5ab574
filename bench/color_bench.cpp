// Speed of the toning filter at each level beside memcpy of the same buffer, of strength and split
// toning beside the plain tint, and of the BMP reader and writer beside plain read() and write() of
// the same file.
//
// Run with a few repetitions, for instance:
//   color_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// memcpy_share is the memcpy time of the same buffer over the time of one toning, taken within the
// same benchmark, so a value of 0.7 means 70 % of memcpy's bandwidth. x_plain (BM_Toning/LEVEL/...)
// is the time of one toning over that of the plain tint at the same level, also taken within the
// same benchmark. Alternated rounds, for a machine that others share:
//   color_bench --benchmark_filter=BM_Toning --benchmark_repetitions=7 \
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include "bench_picture.h"
#include "bitmap.h"
#include "imageio.h"
#include "color.h"
#include "tone_dispatch.h"
#include "toning.h"
#include "parallel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int width = 6000;
constexpr int height = 4000;
constexpr std::int64_t pixels = std::int64_t{width} * height;
constexpr std::int64_t rasterBytes = 3 * pixels;

TBitmap makePicture() { return randomPicture(width, height); }

// The raster is one block; its lowest row in memory is the bottom row when it is stored bottom-up.
std::uint8_t* rasterStart(TBitmap& bitmap)
{
    return std::min(bitmap.ScanLine(0), bitmap.ScanLine(bitmap.Height() - 1));
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Median of five memcpy calls from source into destination, both already touched.
double memcpySeconds(TBitmap& source, TBitmap& destination)
{
    const std::size_t bytes = source.StrideBytes() * static_cast<std::size_t>(source.Height());
    std::vector<double> times;
    for (int n = 0; n < 5; ++n) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(rasterStart(destination), rasterStart(source), bytes);
        benchmark::ClobberMemory();
        times.push_back(secondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

void countPixels(benchmark::State& state, double seconds, std::int64_t bytes, std::int64_t pictureWidth = width)
{
    const double work = static_cast<double>(state.iterations()) * static_cast<double>(pictureWidth * height);
    state.counters["ns_per_px"] = work > 0 ? seconds * 1e9 / work : 0.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

// In place on the same picture again and again: the work per pixel does not depend on its value.
void tone(benchmark::State& state, KernelLevel level, const Toning& toning)
{
    TBitmap picture = makePicture();
    TBitmap copy = makePicture();
    const double copySeconds = memcpySeconds(picture, copy);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        applyToningRowsAt(level, picture, PreparedToning(toning), 0, height);
        benchmark::ClobberMemory();
    }
    const double seconds = secondsSince(start);
    countPixels(state, seconds, rasterBytes);
    const double perCall = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0.0;
    state.counters["memcpy_share"] = perCall > 0 ? copySeconds / perCall : 0.0;
}

const Toning factoryTint{Tint{117, 137}, {}, 100};

void BM_ApplySepia_Dispatched(benchmark::State& state)
{
    state.SetLabel(kernelLevelName(activeToneLevel()));
    tone(state, activeToneLevel(), factoryTint);
}

void BM_Memcpy_SameBuffer(benchmark::State& state)
{
    TBitmap picture = makePicture();
    TBitmap copy = makePicture();
    const std::size_t bytes = picture.StrideBytes() * static_cast<std::size_t>(picture.Height());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(rasterStart(copy), rasterStart(picture), bytes);
        benchmark::ClobberMemory();
    }
    countPixels(state, secondsSince(start), rasterBytes);
}

BENCHMARK(BM_ApplySepia_Dispatched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy_SameBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The codec on a 6000 x 4000 24-bit file in memory-backed storage, so that the disk does not count.
std::string scratchPath(const char* name)
{
    const std::filesystem::path folder = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    return (folder / (std::string("tomarel-bench-") + std::to_string(::getpid()) + "-" + name)).string();
}

struct ScratchFile {
    std::string path;
    std::vector<std::uint8_t> bytes;
    ScratchFile() : path(scratchPath("in.bmp"))
    {
        bytes = SaveToMemory(makePicture());
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
            std::perror(path.c_str());
        if (file != nullptr)
            std::fclose(file);
    }
    ~ScratchFile() { std::remove(path.c_str()); }
};

const ScratchFile& inputFile()
{
    static const ScratchFile file;
    return file;
}

void BM_LoadFromFile(benchmark::State& state)
{
    const std::string& path = inputFile().path;
    for (auto _ : state) {
        TBitmap bitmap;
        LoadFromFile(bitmap, path);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(inputFile().bytes.size()));
}

void readWhole(const std::string& path, std::uint8_t* buffer, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (fd >= 0)
        ::close(fd);
}

// Anonymous memory with transparent huge pages asked for, as the rasters get; without them the
// kernel's copy runs into TLB misses and the plain calls look slower than they need to be.
struct Pages {
    explicit Pages(std::size_t length) : size(length)
    {
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            bytes = static_cast<std::uint8_t*>(memory);
            ::madvise(memory, size, MADV_HUGEPAGE);
        }
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages()
    {
        if (bytes != nullptr)
            ::munmap(bytes, size);
    }
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};

// The same bytes with read() into memory that is already touched.
void BM_ReadSyscall_TouchedBuffer(benchmark::State& state)
{
    const std::string& path = inputFile().path;
    const std::size_t size = inputFile().bytes.size();
    const Pages buffer(size);
    if (buffer.bytes == nullptr) {
        state.SkipWithError("mmap failed");
        return;
    }
    std::memset(buffer.bytes, 1, size);
    for (auto _ : state) {
        readWhole(path, buffer.bytes, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// And into fresh pages each time, as a reader that allocates its raster has to.
void BM_ReadSyscall_FreshBuffer(benchmark::State& state)
{
    const std::string& path = inputFile().path;
    const std::size_t size = inputFile().bytes.size();
    for (auto _ : state) {
        const Pages buffer(size);
        if (buffer.bytes == nullptr) {
            state.SkipWithError("mmap failed");
            break;
        }
        readWhole(path, buffer.bytes, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_SaveToFile(benchmark::State& state)
{
    const TBitmap picture = makePicture();
    const std::string path = scratchPath("out.bmp");
    for (auto _ : state)
        SaveToFile(picture, path);
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(inputFile().bytes.size()));
}

// The same bytes with write() into a new file.
void BM_WriteSyscall(benchmark::State& state)
{
    const std::vector<std::uint8_t>& file = inputFile().bytes;
    const Pages bytes(file.size());
    if (bytes.bytes == nullptr) {
        state.SkipWithError("mmap failed");
        return;
    }
    std::memcpy(bytes.bytes, file.data(), file.size());
    const std::string path = scratchPath("out-plain.bmp");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size) {
            const ssize_t put = ::write(fd, bytes.bytes + done, bytes.size - done);
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        if (fd >= 0)
            ::close(fd);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size));
}

BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSyscall_TouchedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSyscall_FreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSyscall)->Unit(benchmark::kMillisecond)->UseRealTime();

// Strength and split toning beside the plain tint at one level: x_plain is the median time of one call
// over that of the plain tint on the same picture, taken in alternated rounds within the benchmark.
// BM_Toning tones the 6000 x 4000 picture, whose 72 MB come from memory; BM_ToningInCache a picture
// of 120 KB that stays in the processor's second-level cache, which shows the arithmetic alone.
// BM_ToningThreads tones the big picture as the workflow does, its rows split over N threads.
struct ToningCase {
    const char* name;
    Toning toning;
    int pixelBytes;
};
const SplitTone benchSplit{{140, 116}, {108, 142}, 128};
const ToningCase toningCases[] = {
    {"plain", factoryTint, 3},
    {"strength25", Toning{Tint{117, 137}, {}, 25}, 3},
    {"strength50", Toning{Tint{117, 137}, {}, 50}, 3},
    {"strength99", Toning{Tint{117, 137}, {}, 99}, 3},
    {"split", Toning{{}, benchSplit, 100}, 3},
    {"split_strength50", Toning{{}, benchSplit, 50}, 3},
    {"bgra_plain", factoryTint, 4},
    {"bgra_strength50", Toning{Tint{117, 137}, {}, 50}, 4},
    {"bgra_split", Toning{{}, benchSplit, 100}, 4},
};

constexpr int smallWidth = 320;
constexpr int smallHeight = 128;

// The same bytes either way: width x height pixels of 3 bytes, or width * 3 / 4 x height of 4.
TBitmap casePicture(int pixelBytes, int pictureWidth, int pictureHeight)
{
    const TBitmap bytes = randomPicture(pictureWidth, pictureHeight);
    if (pixelBytes == 3)
        return bytes;
    TBitmap picture;
    picture.ResetRaster(pictureWidth * 3 / 4, pictureHeight, pf32bit, 32, true);
    for (int y = 0; y < pictureHeight; ++y)
        std::memcpy(picture.ScanLine(y), bytes.ScanLine(y), std::size_t{3} * static_cast<std::size_t>(pictureWidth));
    return picture;
}

// All rows on this thread, or split over `threads` as the workflow splits them.
void toneRows(KernelLevel level, TBitmap& picture, const PreparedToning& prepared, unsigned threads)
{
    if (threads <= 1) {
        applyToningRowsAt(level, picture, prepared, 0, picture.Height());
        return;
    }
    workflow::forRowRanges(picture.Height(), threads, [&](int first, int count) {
        applyToningRowsAt(level, picture, prepared, first, count);
    });
}

double secondsOf(KernelLevel level, TBitmap& picture, const PreparedToning& prepared, unsigned threads)
{
    const auto start = std::chrono::steady_clock::now();
    toneRows(level, picture, prepared, threads);
    benchmark::ClobberMemory();
    return secondsSince(start);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void toning(benchmark::State& state, KernelLevel level, const ToningCase& c, bool inCache, unsigned threads)
{
    const int pictureWidth = inCache ? smallWidth : width;
    const int pictureHeight = inCache ? smallHeight : height;
    TBitmap picture = casePicture(c.pixelBytes, pictureWidth, pictureHeight);
    const PreparedToning plain(factoryTint);
    const PreparedToning prepared(c.toning);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        toneRows(level, picture, prepared, threads);
        benchmark::ClobberMemory();
    }
    const double seconds = secondsSince(start);
    const double work = static_cast<double>(state.iterations()) * static_cast<double>(picture.Width()) *
                        static_cast<double>(pictureHeight);
    state.counters["ns_per_px"] = work > 0 ? seconds * 1e9 / work : 0.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * pictureWidth * pictureHeight);
    // x_plain from rounds of one plain call and one call of the case in turn, so that a change of the
    // machine's load while the benchmark runs touches both alike; many more rounds in the cache, where
    // one call is short.
    const int rounds = inCache ? 301 : 9;
    std::vector<double> plainTimes, caseTimes;
    for (int n = 0; n < rounds; ++n) {
        plainTimes.push_back(secondsOf(level, picture, plain, threads));
        caseTimes.push_back(secondsOf(level, picture, prepared, threads));
    }
    const double plainSeconds = median(plainTimes);
    state.counters["x_plain"] = plainSeconds > 0 ? median(caseTimes) / plainSeconds : 0.0;
}

// One benchmark per level this processor runs, the plain loop first; the threaded ones at the level
// this process runs.
const bool levelsRegistered = [] {
    for (const KernelLevel level : allKernelLevels)
        if (toneLevel(level) == level) {
            benchmark::RegisterBenchmark((std::string("BM_ApplySepia/") + kernelLevelName(level)).c_str(),
                                         [level](benchmark::State& state) { tone(state, level, factoryTint); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            for (const bool inCache : {false, true})
                for (const ToningCase& c : toningCases)
                    benchmark::RegisterBenchmark(
                        (std::string(inCache ? "BM_ToningInCache/" : "BM_Toning/") + kernelLevelName(level) + "/" +
                         c.name)
                            .c_str(),
                        [level, &c, inCache](benchmark::State& state) { toning(state, level, c, inCache, 1); })
                        ->Unit(inCache ? benchmark::kMicrosecond : benchmark::kMillisecond)
                        ->UseRealTime();
        }
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> counts = {1, 2, 4};
    if (all > 4)
        counts.push_back(all);
    const KernelLevel level = activeToneLevel();
    for (const unsigned threads : counts)
        for (const ToningCase& c : toningCases)
            if (c.pixelBytes == 3)
                benchmark::RegisterBenchmark((std::string("BM_ToningThreads/") + kernelLevelName(level) + "/" +
                                              c.name + "/threads:" + std::to_string(threads))
                                                 .c_str(),
                                             [level, &c, threads](benchmark::State& state) {
                                                 toning(state, level, c, false, threads);
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    return true;
}();

} // namespace

BENCHMARK_MAIN();
