// Chooses the resampler's row kernels for this processor once, and lets tests choose per thread.
#include "stretchf_fast.h"
#include "stretchf_testing.h"

namespace stretchf {

namespace {

const RowKernels referenceKernels = {
    cubicWeights,
    enlargeRow,
    cubicRows,
    blendRows,
    static_cast<void (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, const std::int32_t*, const std::int32_t*,
                         std::int32_t, std::int32_t)>(reduceRow),
    static_cast<void (*)(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t*, std::int32_t*,
                         std::int32_t*)>(startRow),
    static_cast<void (*)(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t*, std::int32_t*,
                         std::int32_t*)>(accumulateRow),
    static_cast<void (*)(const std::int32_t*, const std::int32_t*, const std::int32_t*, std::uint8_t*, std::int32_t,
                         std::int32_t, std::int32_t)>(resolveRow),
};

#if defined(__x86_64__)
const RowKernels sse41Kernels = {sse41::cubicWeights, sse41::enlargeRow, sse41::cubicRows,     sse41::blendRows, sse41::reduceRow,
                                 sse41::startRow,   sse41::accumulateRow, sse41::resolveRow};
const RowKernels avx2Kernels = {avx2::cubicWeights, avx2::enlargeRow, avx2::cubicRows,     avx2::blendRows, avx2::reduceRow,
                                avx2::startRow,   avx2::accumulateRow, avx2::resolveRow};
#endif

Level bestLevel()
{
    Level best = Level::Reference;
    for (const Level level : levels)
        if (levelSupported(level))
            best = level;
    return best;
}

// Per thread, so a test that pins a level never changes a resize running elsewhere.
thread_local const RowKernels* chosenKernels = nullptr;

} // namespace

const char* levelName(Level level)
{
    switch (level) {
    case Level::Reference: return "reference";
    case Level::Sse41: return "sse4.1";
    case Level::Avx2: return "avx2";
    }
    return "?";
}

bool levelSupported(Level level)
{
    if (level == Level::Reference)
        return true;
#if defined(__x86_64__)
    __builtin_cpu_init();
    switch (level) {
    case Level::Sse41: return __builtin_cpu_supports("sse4.1");
    case Level::Avx2: return __builtin_cpu_supports("avx2");
    default: break;
    }
#endif
    return false;
}

Level dispatchLevel()
{
    static const Level level = bestLevel();
    return level;
}

const RowKernels& rowKernels(Level level)
{
    switch (level) {
#if defined(__x86_64__)
    case Level::Sse41: return sse41Kernels;
    case Level::Avx2: return avx2Kernels;
#endif
    default: return referenceKernels;
    }
}

const RowKernels& activeKernels()
{
    if (chosenKernels != nullptr)
        return *chosenKernels;
    static const RowKernels& dispatched = rowKernels(dispatchLevel());
    return dispatched;
}

void testing::UseLevel(Level level) { chosenKernels = &rowKernels(level); }
void testing::UseDispatchedLevel() { chosenKernels = nullptr; }

} // namespace stretchf
