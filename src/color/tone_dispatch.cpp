// Chooses the toning row loops of a level.
#include "tone_dispatch.h"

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

const ToneRowLoops& toneLoopsAt(KernelLevel level) { return *loopsOf(toneLevel(level)); }
