// Chooses the toning loop for this processor once and runs it row by row.
#include "sepia_fast.h"

#if defined(__x86_64__) || defined(__i386__)
#define TOMAREL_SEPIA_X86 1
#else
#define TOMAREL_SEPIA_X86 0
#endif

namespace {

using RowTone = void (*)(std::uint8_t* row, int width, const SepiaPattern& pattern);

// A null result means there is no vector loop: for Reference, and for every level in a build that
// is not for x86. applySepiaAt then takes the plain loop.
RowTone rowTone(SepiaLevel level)
{
    switch (level) {
#if TOMAREL_SEPIA_X86
    case SepiaLevel::Ssse3: return toneRowSsse3;
    case SepiaLevel::Sse41: return toneRowSse41;
    case SepiaLevel::Avx2: return toneRowAvx2;
#endif
    default: return nullptr;
    }
}

// The last supported entry wins, so this relies on sepiaLevels being listed from slowest to
// fastest.
SepiaLevel bestLevel()
{
    SepiaLevel best = SepiaLevel::Reference;
    for (const SepiaLevel level : sepiaLevels)
        if (sepiaLevelSupported(level))
            best = level;
    return best;
}

} // namespace

SepiaOffsets sepiaOffsets(std::uint8_t U, std::uint8_t V)
{
    // The constant parts of the three numerators of YUVToRGB; >> on a negative value floors.
    const std::int32_t u = U;
    const std::int32_t v = V;
    // All sums fit 32 bits for any byte pair. U = V = 128 gives numerators 2906609, -61023 and
    // 2518666, hence offsets 1, -1 and 1; the floor matters for G, where truncation would give 0.
    return SepiaOffsets{(3716153 * u - 472760975) >> 21, (-721706 * u - 1497652 * v + 284016801) >> 21,
                        (2940207 * v - 373827830) >> 21};
}

SepiaPattern sepiaPattern(SepiaOffsets offsets)
{
    SepiaPattern pattern{};
    const std::int32_t channel[3] = {offsets.B, offsets.G, offsets.R};
    // At most one of add[j] and sub[j] is nonzero, so the two saturating steps together equal
    // clamp(i + d): d = -3 stores add 0 and sub 3. 48 is the first length that is whole in both
    // 3-byte pixels and 16-byte vectors.
    for (int j = 0; j < 48; ++j) {
        const std::int32_t d = channel[j % 3];
        pattern.add[j] = static_cast<std::uint8_t>(d > 0 ? d : 0);
        pattern.sub[j] = static_cast<std::uint8_t>(d < 0 ? -d : 0);
    }
    return pattern;
}

const char* sepiaLevelName(SepiaLevel level)
{
    switch (level) {
    case SepiaLevel::Reference: return "reference";
    case SepiaLevel::Ssse3: return "ssse3";
    case SepiaLevel::Sse41: return "sse4.1";
    case SepiaLevel::Avx2: return "avx2";
    }
    return "?";
}

bool sepiaLevelSupported(SepiaLevel level)
{
    if (level == SepiaLevel::Reference)
        return true;
#if TOMAREL_SEPIA_X86
    // Fills the processor data that __builtin_cpu_supports reads, needed if this runs before
    // static constructors have done so.
    __builtin_cpu_init();
    switch (level) {
    case SepiaLevel::Ssse3: return __builtin_cpu_supports("ssse3");
    case SepiaLevel::Sse41: return __builtin_cpu_supports("sse4.1");
    case SepiaLevel::Avx2: return __builtin_cpu_supports("avx2");
    default: break;
    }
#endif
    return false;
}

SepiaLevel sepiaDispatchLevel()
{
    static const SepiaLevel level = bestLevel();
    return level;
}

void applySepiaAt(SepiaLevel level, TBitmap& bitmap, std::uint8_t U, std::uint8_t V)
{
    const RowTone tone = rowTone(level);
    if (tone == nullptr) {
        ApplySepiaReference(bitmap, U, V);
        return;
    }
    // The pattern depends only on U and V, so one serves every row.
    const SepiaPattern pattern = sepiaPattern(sepiaOffsets(U, V));
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    for (int r = 0; r < height; ++r)
        tone(bitmap.ScanLine(r), width, pattern);
}
