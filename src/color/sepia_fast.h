// Fast paths of the toning filter, their dispatch and the plain loop they must match byte for byte.
#pragma once

#include "bitmap.h"

#include <cstdint>

// Tone-table entry i of one (U, V) is clamp(i + d) in each channel, d being the floor of the
// constant part of that channel's numerator over 2^21; d lies within -226..226.
struct SepiaOffsets {
    std::int32_t B = 0, G = 0, R = 0;
};
SepiaOffsets sepiaOffsets(std::uint8_t U, std::uint8_t V);

// The offsets spread over 16 pixels (48 bytes) as saturating byte additions and subtractions:
// byte j of a block gets add[j] added and then sub[j] taken away.
struct SepiaPattern {
    alignas(16) std::uint8_t add[48];
    alignas(16) std::uint8_t sub[48];
};
SepiaPattern sepiaPattern(SepiaOffsets offsets);

enum class SepiaLevel { Reference, Ssse3, Sse41, Avx2 };
constexpr SepiaLevel sepiaLevels[] = {SepiaLevel::Reference, SepiaLevel::Ssse3, SepiaLevel::Sse41, SepiaLevel::Avx2};
const char* sepiaLevelName(SepiaLevel level);

// Whether this build and this processor can run a level; Reference always can.
bool sepiaLevelSupported(SepiaLevel level);
// The level ApplySepia uses here: the best one supported, resolved on the first call.
SepiaLevel sepiaDispatchLevel();

// The plain loop: one luma and one table copy per pixel. It is also the path for processors
// without SSSE3 and for builds that are not for x86.
void ApplySepiaReference(TBitmap& bitmap, std::uint8_t U, std::uint8_t V);
// ApplySepia at one given level, which must be supported.
void applySepiaAt(SepiaLevel level, TBitmap& bitmap, std::uint8_t U, std::uint8_t V);

// Row loops of the vector levels: tone the first 3 * width bytes of row, nothing after them.
void toneRowSsse3(std::uint8_t* row, int width, const SepiaPattern& pattern);
void toneRowSse41(std::uint8_t* row, int width, const SepiaPattern& pattern);
void toneRowAvx2(std::uint8_t* row, int width, const SepiaPattern& pattern);
