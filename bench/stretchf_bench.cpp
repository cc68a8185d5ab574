// Speed of StretchBitmap on the preview and on two enlargements, with the dispatched kernels and with
// each kernel level, beside a memcpy of the same source.
//
// Every resize benchmark also copies its source once per iteration outside the timed region, so
// memcpy_ms and x_memcpy (resize time over copy time) come from the same run and the same moments.
// BM_Level/* pin one kernel level ("reference" is the plain loops); BM_Pass/* time one pass alone.
#include "bench_picture.h"
#include "stretchf.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using stretchf::PassSetup;

TBitmap makeSource(int width, int height) { return randomPicture(width, height); }

// Copies the source rows into an already-touched buffer of the same size.
class SourceCopy {
public:
    // Filling the buffer with 1 touches its pages now, so the first timed copy does not pay for
    // mapping them. A row is 3 bytes per pixel without padding: 6000 x 4000 gives 18000 bytes a
    // row and 72,000,000 in all.
    explicit SourceCopy(const TBitmap& source)
        : m_source(source), m_rowBytes(3 * static_cast<std::size_t>(source.Width())),
          m_copy(m_rowBytes * static_cast<std::size_t>(source.Height()), 1)
    {
    }
    void run()
    {
        // Going through ScanLine for each row needs no assumption about padding between the
        // bitmap's rows or their order in memory.
        for (int y = 0; y < m_source.Height(); ++y)
            std::memcpy(m_copy.data() + m_rowBytes * static_cast<std::size_t>(y), m_source.ScanLine(y), m_rowBytes);
        // Nothing reads the copy, so these two keep the compiler from dropping the memcpy calls.
        benchmark::DoNotOptimize(m_copy.data());
        benchmark::ClobberMemory();
    }

private:
    // Held by reference: the bitmap must outlive this object, as the local sources in stretch and
    // copySource do.
    const TBitmap& m_source;
    // Stays declared before m_copy, whose initialiser reads it; members are initialised in
    // declaration order.
    std::size_t m_rowBytes;
    std::vector<std::uint8_t> m_copy;
};

struct Case {
    int width, height, targetWidth, targetHeight;
};
// The preview shrinks by about 23.4 across and 15.6 down, without keeping the proportions; the
// enlargements are 4 and 2 times on both axes.
constexpr Case preview{6000, 4000, 256, 256};
constexpr Case enlarge{256, 256, 1024, 1024};
constexpr Case enlargeHd{1920, 1080, 3840, 2160};

// The kernels of `level`, or those of the process (TOMAREL_KERNEL or the best) when level is null.
PassSetup setupFor(const KernelLevel* level) { return level != nullptr ? PassSetup{*level} : PassSetup{}; }

void stretch(benchmark::State& state, const Case& example, const KernelLevel* level)
{
    // Checked before any picture is made. The benchmark is then reported as skipped with this
    // message and the others still run.
    if (level != nullptr && !kernelLevelSupported(*level)) {
        state.SkipWithError("level not supported by this processor");
        return;
    }
    const PassSetup setup = setupFor(level);
    // The label names the level in use, which the benchmark's name does not tell when level is
    // null.
    state.SetLabel(kernelLevelName(setup.level));
    const TBitmap source = makeSource(example.width, example.height);
    SourceCopy copy(source);
    // Two sums kept apart from the library's own timer, which cannot give the copy and the resize
    // separately for one iteration.
    Clock::duration resizing{}, copying{};
    for (auto _ : state) {
        // Copying right before each resize means that every resize starts after the same full read
        // of the source.
        state.PauseTiming();
        const auto copyStart = Clock::now();
        copy.run();
        copying += Clock::now() - copyStart;
        state.ResumeTiming();

        // Read after ResumeTiming, so the cost of pausing and resuming stays out of the resize
        // sum.
        const auto start = Clock::now();
        {
            // Assign shares the raster; the resize reads it and never writes it.
            TBitmap work;
            // StretchBitmap leaves its result in work, so each iteration needs a new one;
            // otherwise the second would start from a picture already at the target size.
            work.Assign(source);
            StretchBitmap(&work, example.targetWidth, example.targetHeight, nullptr, setup);
            benchmark::DoNotOptimize(work.ScanLine(0));
        }
        // The block above has ended, so releasing work is part of the measured time.
        resizing += Clock::now() - start;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double destinationPixels = static_cast<double>(example.targetWidth) * example.targetHeight;
    const double resizeNs = std::chrono::duration<double, std::nano>(resizing).count();
    const double copyNs = std::chrono::duration<double, std::nano>(copying).count();
    // Nanoseconds per pixel of the result, not of the source: a preview has 65536 of them, so a
    // resize of 6.5536 ms shows as 100.
    state.counters["ns_per_dst_px"] = iterations > 0 ? resizeNs / (iterations * destinationPixels) : 0.0;
    state.counters["memcpy_ms"] = iterations > 0 ? copyNs / iterations / 1e6 : 0.0;
    // Both sums cover the same iterations, so the count cancels out: 30 ms of resizing beside 10
    // ms of copying gives 3.
    state.counters["x_memcpy"] = copyNs > 0 ? resizeNs / copyNs : 0.0;
    // Throughput counts source bytes. The cast comes first to keep the product in 64 bits: at
    // 72,000,000 bytes an iteration, 30 iterations already exceed a 32-bit int.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * example.width * example.height);
}

// One plain copy of the source, for scale.
void copySource(benchmark::State& state, const Case& example)
{
    const TBitmap source = makeSource(example.width, example.height);
    SourceCopy copy(source);
    for (auto _ : state)
        copy.run();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * example.width * example.height);
}

using PassFunction = void (*)(const TBitmap&, TBitmap&, TProgressProc, const PassSetup&);

// One pass on its own: the preview's width pass reads all 72 MB, its height pass 256-wide rows.
void pass(benchmark::State& state, PassFunction run, int width, int height, int targetWidth, int targetHeight,
          const KernelLevel* level)
{
    const PassSetup setup = setupFor(level);
    state.SetLabel(kernelLevelName(setup.level));
    const TBitmap source = makeSource(width, height);
    TBitmap destination;
    // Sized once before the loop, so unlike in stretch the destination's allocation is not timed.
    destination.SetSize(targetWidth, targetHeight);
    for (auto _ : state) {
        run(source, destination, nullptr, setup);
        benchmark::DoNotOptimize(destination.ScanLine(0));
    }
}

void BM_Level(benchmark::State& state, const Case& example, const KernelLevel* level)
{
    stretch(state, example, level);
}
void BM_Pass(benchmark::State& state, PassFunction run, int width, int height, int targetWidth, int targetHeight,
             const KernelLevel* level)
{
    pass(state, run, width, height, targetWidth, targetHeight, level);
}

// The registrations keep pointers to these three until the benchmarks run, so they must be objects
// of static storage, not temporaries. A null pointer stands for the dispatched level.
constexpr KernelLevel reference = KernelLevel::Reference;
constexpr KernelLevel sse41 = KernelLevel::Sse41;
constexpr KernelLevel avx2 = KernelLevel::Avx2;

void BM_Preview_6000x4000_to_256x256(benchmark::State& state) { stretch(state, preview, nullptr); }
void BM_Preview_MemcpySource(benchmark::State& state) { copySource(state, preview); }
void BM_Enlarge_256x256_to_1024x1024(benchmark::State& state) { stretch(state, enlarge, nullptr); }
void BM_Enlarge_MemcpySource(benchmark::State& state) { copySource(state, enlarge); }
void BM_Enlarge_1920x1080_to_3840x2160(benchmark::State& state) { stretch(state, enlargeHd, nullptr); }
void BM_EnlargeHd_MemcpySource(benchmark::State& state) { copySource(state, enlargeHd); }

BENCHMARK(BM_Preview_6000x4000_to_256x256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preview_MemcpySource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enlarge_256x256_to_1024x1024)->Unit(benchmark::kMillisecond);
// Microseconds here, because this source is only 196,608 bytes and its copy would be a tiny
// fraction of a millisecond.
BENCHMARK(BM_Enlarge_MemcpySource)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Enlarge_1920x1080_to_3840x2160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnlargeHd_MemcpySource)->Unit(benchmark::kMillisecond);

// The arguments after the name are passed to BM_Level behind the state, and the name is appended
// to the function's: BM_Level/Preview/reference.
BENCHMARK_CAPTURE(BM_Level, Preview/reference, preview, &reference)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Level, Preview/sse41, preview, &sse41)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Level, Preview/avx2, preview, &avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Level, Enlarge/reference, enlarge, &reference)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Level, Enlarge/sse41, enlarge, &sse41)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Level, Enlarge/avx2, enlarge, &avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Level, EnlargeHd/reference, enlargeHd, &reference)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Level, EnlargeHd/sse41, enlargeHd, &sse41)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Level, EnlargeHd/avx2, enlargeHd, &avx2)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Pass, ReduceHorizontal_6000x4000_to_256/reference, ReduceHorizontal, 6000, 4000, 256, 4000,
                  &reference)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, ReduceHorizontal_6000x4000_to_256/dispatched, ReduceHorizontal, 6000, 4000, 256,
                  4000, nullptr)
    ->Unit(benchmark::kMillisecond);
// Starts from the 256 x 4000 shape that the width pass above produces, so the two together cover
// the preview's reduction.
BENCHMARK_CAPTURE(BM_Pass, ReduceVertical_256x4000_to_256/reference, ReduceVertical, 256, 4000, 256, 256,
                  &reference)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, ReduceVertical_256x4000_to_256/dispatched, ReduceVertical, 256, 4000, 256, 256,
                  nullptr)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, EnlargeHorizontal_1920x1080_to_3840/reference, EnlargeHorizontal, 1920, 1080, 3840,
                  1080, &reference)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, EnlargeHorizontal_1920x1080_to_3840/dispatched, EnlargeHorizontal, 1920, 1080,
                  3840, 1080, nullptr)
    ->Unit(benchmark::kMillisecond);
// Its 3840 x 1080 source is likewise the shape left by the width enlargement above.
BENCHMARK_CAPTURE(BM_Pass, EnlargeVertical_3840x1080_to_2160/reference, EnlargeVertical, 3840, 1080, 3840,
                  2160, &reference)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, EnlargeVertical_3840x1080_to_2160/dispatched, EnlargeVertical, 3840, 1080, 3840,
                  2160, nullptr)
    ->Unit(benchmark::kMillisecond);

} // namespace

// Stands outside the unnamed namespace because it defines main. The usual library options apply,
// so --benchmark_filter=BM_Pass runs the single passes alone.
BENCHMARK_MAIN();
