// Chooses the toning row loop of a level and runs it row by row.
#include "tone_dispatch.h"

#include "tone_levels.h"

namespace {

// The loops of a level this family has, or nullptr.
const ToneRowLoops* loopsOf(KernelLevel level)
{
    switch (level) {
    case KernelLevel::Reference: return &toneLoopsReference;
#if defined(__x86_64__)
    case KernelLevel::Ssse3: return &toneLoopsSsse3;
    case KernelLevel::Sse41: return &toneLoopsSse41;
    case KernelLevel::Avx2: return &toneLoopsAvx2;
#endif
    default: return nullptr;
    }
}

// The vector loops need a table with offsets; any other table is the reference's.
const ToneRowLoops& loopsFor(KernelLevel level, const TonePlan& plan)
{
    return plan.hasOffsets ? *loopsOf(toneLevel(level)) : toneLoopsReference;
}

} // namespace

KernelLevel toneLevel(KernelLevel requested)
{
    for (int n = static_cast<int>(requested); n > 0; --n) {
        const auto level = static_cast<KernelLevel>(n);
        if (loopsOf(level) != nullptr && kernelLevelSupported(level))
            return level;
    }
    return KernelLevel::Reference;
}

KernelLevel activeToneLevel()
{
    static const KernelLevel level = toneLevel(activeKernelLevel());
    return level;
}

void toneRowAt(KernelLevel level, std::uint8_t* row, int width, const TonePlan& plan)
{
    loopsFor(level, plan).bgr(row, width, plan);
}

void toneRowsAt(KernelLevel level, TBitmap& bitmap, const TonePlan& plan, int firstRow, int rowCount)
{
    const auto tone = loopsFor(level, plan).bgr;
    const int width = bitmap.Width();
    for (int r = firstRow; r < firstRow + rowCount; ++r)
        tone(bitmap.ScanLine(r), width, plan);
}
