// The reference rows of the resampler passes: the plain loops whose bytes every vector level must match.
#pragma once

#include "stretchf_extended.h"

#include <cstddef>
#include <cstdint>

namespace stretchf {

// Lagrange weights of the samples c - 1, c, c + 1, c + 2 in 16.16 fixed point.
struct CubicWeights {
    std::int32_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    friend bool operator==(const CubicWeights&, const CubicWeights&) = default;
};

// Position of destination sample i on a source axis of `source` samples stretched to `destination`
// (destination > source >= 1, destination >= 2): i * (source - 1) / (destination - 1) in extended
// precision. The product is exact at any size (64 bits), so it matches the 32-bit product wherever that fits.
Extended enlargePosition(std::int32_t i, std::int32_t source, std::int32_t destination);

// Weights for fraction f (0 <= f < 1); each sum of four is 65536..65539.
CubicWeights cubicWeights(Extended f);

// Trunc(a * (1 - f) + b * f + 0.5) in extended precision, in that order.
std::uint8_t blend(std::uint8_t a, std::uint8_t b, Extended f);

// One destination row of the horizontal enlargement: index[i] is the source pixel at or before
// destination pixel i and weights[i] its weight record; 3 * destinationWidth bytes are written.
void enlargeRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sourceWidth,
                std::int32_t destinationWidth, const std::int32_t* index, const CubicWeights* weights);

// The vertical enlargement's three kinds of row; count is the number of bytes (3 * width).
void blendRows(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* destination, std::size_t count,
               Extended f);
void cubicRows(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2,
               const std::uint8_t* row3, std::uint8_t* destination, std::size_t count, CubicWeights weights);

// Boundaries and normaliser of an area reduction of `source` samples to `destination` (source > destination >= 1).
struct ReduceBoundary {
    std::int32_t index = 0;    // the source sample the boundary falls in
    std::int32_t fraction = 0; // how far into it, in 1/65536 (0..65535)
};
ReduceBoundary reduceBoundary(std::int32_t k, std::int32_t source, std::int32_t destination);
// Trunc(source * 65536 / destination + 0.5); held in 64 bits because it exceeds 32 bits beyond 32767 samples.
std::int64_t reduceNormaliser(std::int32_t source, std::int32_t destination);

// True when every sum of the reduction fits a signed 32-bit accumulator (source <= 32767 and
// source <= 128 * destination); the 64-bit kernels give the same bytes there, only slower.
bool reduceFits32(std::int32_t source, std::int32_t destination);

// One destination row of the horizontal reduction: index and fraction hold destinationWidth + 1
// boundaries; lo is the normaliser and half = (lo + 1) / 2.
void reduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
               const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half);
void reduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
               const std::int32_t* index, const std::int32_t* fraction, std::int64_t lo, std::int64_t half);

// The vertical reduction sums `width` pixels into one accumulator row per channel. weight is
// 0..65536; the starting form overwrites the accumulators instead of adding to them.
void startRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
              std::int32_t* green, std::int32_t* red);
void startRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int64_t* blue,
              std::int64_t* green, std::int64_t* red);
void accumulateRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                   std::int32_t* green, std::int32_t* red);
void accumulateRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int64_t* blue,
                   std::int64_t* green, std::int64_t* red);
// Writes each byte as (accumulator + half) / lo.
void resolveRow(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red,
                std::uint8_t* destination, std::int32_t width, std::int32_t lo, std::int32_t half);
void resolveRow(const std::int64_t* blue, const std::int64_t* green, const std::int64_t* red,
                std::uint8_t* destination, std::int32_t width, std::int64_t lo, std::int64_t half);

} // namespace stretchf
