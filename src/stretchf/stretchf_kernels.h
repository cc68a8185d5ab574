// The row kernels of the resampler passes at each instruction-set level, and the dispatcher that picks them.
#pragma once

#include "kernel_level.h"
#include "stretchf_reference.h"

#include <cstddef>
#include <cstdint>

namespace stretchf {

// The kernels the passes call for the rows that fit the 32-bit sums; the 64-bit reduction always
// stays with the reference loops. Every kernel gives the bytes of its reference namesake. The vector
// kernels assume what the passes guarantee: tables built by the passes' rules, lo > 65536 (the
// source is longer than the destination) and sums within the 32-bit limits. They read nothing
// outside the rows they are given and write only their count of destination bytes.
struct RowKernels {
    // The weight tables' builder, the same expression compiled for the level.
    CubicWeights (*cubicWeights)(Extended f);
    void (*enlargeRow)(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sourceWidth,
                       std::int32_t destinationWidth, const std::int32_t* index, const CubicWeights* weights);
    void (*cubicRows)(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2,
                      const std::uint8_t* row3, std::uint8_t* destination, std::size_t count, CubicWeights weights);
    // The linear blends stay scalar in extended precision at every level.
    void (*blendRows)(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* destination,
                      std::size_t count, Extended f);
    void (*reduceRow)(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
                      const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half);
    void (*startRow)(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                     std::int32_t* green, std::int32_t* red);
    void (*accumulateRow)(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                          std::int32_t* green, std::int32_t* red);
    void (*resolveRow)(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red,
                       std::uint8_t* destination, std::int32_t width, std::int32_t lo, std::int32_t half);
};

// The levels that have kernels of their own; any other level runs the best of these below it.
#if defined(__x86_64__)
inline constexpr KernelLevel rowKernelLevels[] = {KernelLevel::Reference, KernelLevel::Sse41, KernelLevel::Avx2};
#else
inline constexpr KernelLevel rowKernelLevels[] = {KernelLevel::Reference};
#endif

// The kernels that run at `level`, which must be supported (kernelLevelSupported).
const RowKernels& rowKernels(KernelLevel level);

// One table per level, each defined in the file compiled with that level's flags.
extern const RowKernels referenceRowKernels;
#if defined(__x86_64__)
extern const RowKernels sse41RowKernels;
extern const RowKernels avx2RowKernels;
#endif

} // namespace stretchf
