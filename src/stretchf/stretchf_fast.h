// Vector row kernels of the resampler, the dispatch that picks them, and the level the passes use.
#pragma once

#include "stretchf_rows.h"

#include <cstddef>
#include <cstdint>

namespace stretchf {

// Instruction-set levels of the row kernels, lowest first. Reference is the plain loops of
// stretchf_rows.h, for processors without SSE4.1 and for builds that are not for x86-64.
enum class Level { Reference, Sse41, Avx2 };
constexpr Level levels[] = {Level::Reference, Level::Sse41, Level::Avx2};
const char* levelName(Level level);

// Whether this build and this processor can run a level; Reference always can.
bool levelSupported(Level level);
// The best supported level, resolved on the first call.
Level dispatchLevel();

// The kernels the passes call for the rows that fit the 32-bit sums; the 64-bit reduction always
// stays with the plain loops. Every kernel gives the bytes of its plain namesake. The linear blends
// stay scalar in extended precision at every level.
struct RowKernels {
    // The weight tables' builder, the same expression compiled for the level.
    CubicWeights (*cubicWeights)(long double f);
    void (*enlargeRow)(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sourceWidth,
                       std::int32_t destinationWidth, const std::int32_t* index, const CubicWeights* weights);
    void (*cubicRows)(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2,
                      const std::uint8_t* row3, std::uint8_t* destination, std::size_t count, CubicWeights weights);
    void (*blendRows)(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* destination,
                      std::size_t count, long double f);
    void (*reduceRow)(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
                      const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half);
    void (*startRow)(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                     std::int32_t* green, std::int32_t* red);
    void (*accumulateRow)(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                          std::int32_t* green, std::int32_t* red);
    void (*resolveRow)(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red,
                       std::uint8_t* destination, std::int32_t width, std::int32_t lo, std::int32_t half);
};

// The kernels of one level, which must be supported.
const RowKernels& rowKernels(Level level);
// The kernels the passes use on this thread: those of dispatchLevel() unless a test chose a level.
const RowKernels& activeKernels();

// The vector kernels take the same arguments as the plain ones and assume what the passes
// guarantee: tables built by the passes' rules, lo > 65536 (the source is longer than the
// destination) and sums within the 32-bit limits. They read nothing outside the rows they are given
// and write only their count of destination bytes.
#if defined(__x86_64__)
namespace sse41 {
#include "stretchf_kernel_decls.h"
} // namespace sse41
namespace avx2 {
#include "stretchf_kernel_decls.h"
} // namespace avx2
#endif

} // namespace stretchf
