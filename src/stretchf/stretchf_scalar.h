// The resampler's scalar steps: one cubic or blended byte, the weights of a fraction, an enlarged row
// pixel by pixel. The reference rows are made of them, and every vector level uses them for the
// pixels its vectors do not cover.
#pragma once

// Every name here has internal linkage, templates too: each including file compiles it with its own
// flags (a level with SSE3 truncates with one fisttp instead of two switches of the x87 rounding
// mode: the same value, sooner), and one file's copy must never stand in for another's at link time.

#include "stretchf_extended.h"
#include "stretchf_reference.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace stretchf {
namespace {

constexpr std::int32_t maxCubicSum = 0xFF0000; // 255.0 in 16.16

// Within the limits of the enlargement a cubic sum stays below 2^25 in magnitude.
static_assert(4 * 255 * 65539 + 32768 < std::numeric_limits<std::int32_t>::max());

inline std::uint8_t cubicByte(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3,
                              const CubicWeights& w)
{
    std::int32_t sum = p0 * w.w0 + 32768 + p1 * w.w1 + p2 * w.w2 + p3 * w.w3;
    sum = sum < 0 ? 0 : sum;
    sum = sum > maxCubicSum ? maxCubicSum : sum;
    return static_cast<std::uint8_t>(sum >> 16);
}

// The values the passes compute in extended precision, written once for long double and for
// SoftExtended (tests compare the two); the passes take them in Extended.

// Position of destination sample i on an axis of `source` samples enlarged to `destination`; the
// product is exact at any size (64 bits).
template <class Real>
inline Real positionIn(std::int32_t i, std::int32_t source, std::int32_t destination)
{
    const std::int64_t product = std::int64_t{i} * (source - 1);
    return Real(product) / Real(destination - 1);
}

template <class Real>
inline CubicWeights weightsIn(Real f)
{
    constexpr Real one = 1, two = 2, three = 3, half = 0.5, unit = 65536;
    constexpr Real sixth = one / Real(6);
    const Real t = f + one;
    CubicWeights w;
    w.w0 = static_cast<std::int32_t>((t - one) * unit * (t - two) * (t - three) * -sixth + half);
    w.w1 = static_cast<std::int32_t>(t * unit * (t - two) * (t - three) * half + half);
    w.w2 = static_cast<std::int32_t>(t * unit * (t - one) * (t - three) * -half + half);
    w.w3 = static_cast<std::int32_t>(t * unit * (t - one) * (t - two) * sixth + half);
    return w;
}

// Trunc(a * rest + b * f + 0.5), in that order; rest = 1 - f is formed once per pixel or row by the
// caller, and so may the two products be.
template <class Real>
inline std::uint8_t blendOf(Real upperShare, Real lowerShare)
{
    return static_cast<std::uint8_t>(upperShare + lowerShare + Real(0.5));
}

template <class Real>
inline std::uint8_t blendIn(std::uint8_t a, std::uint8_t b, Real rest, Real f)
{
    return blendOf(Real(a) * rest, Real(b) * f);
}

template <class Real>
inline ReduceBoundary boundaryIn(std::int32_t k, std::int32_t source, std::int32_t destination)
{
    const std::int64_t product = std::int64_t{source} * k;
    const Real position = Real(product) / Real(destination);
    ReduceBoundary boundary;
    boundary.index = static_cast<std::int32_t>(position);
    // The fraction is exact in extended precision, and scaling it by 65536 is exact too.
    boundary.fraction = static_cast<std::int32_t>((position - Real(boundary.index)) * Real(65536));
    return boundary;
}

template <class Real>
inline std::int64_t normaliserIn(std::int32_t source, std::int32_t destination)
{
    const std::int64_t scaled = std::int64_t{source} * 65536;
    return static_cast<std::int64_t>(Real(scaled) / Real(destination) + Real(0.5));
}

inline std::uint8_t blendByte(std::uint8_t a, std::uint8_t b, Extended rest, Extended f)
{
    return blendIn<Extended>(a, b, rest, f);
}

inline CubicWeights weightsFor(Extended f) { return weightsIn<Extended>(f); }

// Destination pixels from .. to - 1 of enlargeRow, one at a time by its three cases.
inline void enlargePixels(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sourceWidth,
                          std::int32_t destinationWidth, const std::int32_t* index, const CubicWeights* weights,
                          std::int32_t from, std::int32_t to)
{
    for (std::int32_t i = from; i < to; ++i) {
        const std::int32_t c = index[i];
        const std::uint8_t* pixel = source + 3 * static_cast<std::size_t>(c);
        std::uint8_t* out = destination + 3 * static_cast<std::size_t>(i);
        if (c == sourceWidth - 1) {
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
        } else if (c == 0 || c == sourceWidth - 2) {
            // Only the few pixels next to either end blend, so their fraction is recomputed here
            // rather than kept in a third table.
            const Extended f = positionIn<Extended>(i, sourceWidth, destinationWidth) - Extended(c);
            const Extended rest = Extended(1) - f;
            out[0] = blendByte(pixel[0], pixel[3], rest, f);
            out[1] = blendByte(pixel[1], pixel[4], rest, f);
            out[2] = blendByte(pixel[2], pixel[5], rest, f);
        } else {
            const CubicWeights w = weights[i]; // a copy: the byte stores below could alias the table
            const std::uint8_t* p = pixel - 3;
            out[0] = cubicByte(p[0], p[3], p[6], p[9], w);
            out[1] = cubicByte(p[1], p[4], p[7], p[10], w);
            out[2] = cubicByte(p[2], p[5], p[8], p[11], w);
        }
    }
}

inline void blendBytes(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* destination,
                       std::size_t count, Extended f)
{
    const Extended rest = Extended(1) - f;
    if constexpr (!std::is_same_v<Extended, long double>) {
        // Without an x87 a product costs far more than a look-up: a long row takes its products
        // from tables of the 256 of each kind, the same values formed once.
        if (count >= 512) {
            Extended upperShare[256], lowerShare[256];
            for (int v = 0; v < 256; ++v) {
                upperShare[v] = Extended(v) * rest;
                lowerShare[v] = Extended(v) * f;
            }
            for (std::size_t n = 0; n < count; ++n)
                destination[n] = blendOf(upperShare[upper[n]], lowerShare[lower[n]]);
            return;
        }
    }
    for (std::size_t n = 0; n < count; ++n)
        destination[n] = blendByte(upper[n], lower[n], rest, f);
}

inline void cubicBytes(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2,
                       const std::uint8_t* row3, std::uint8_t* destination, std::size_t count,
                       CubicWeights weights)
{
    for (std::size_t n = 0; n < count; ++n)
        destination[n] = cubicByte(row0[n], row1[n], row2[n], row3[n], weights);
}

} // namespace
} // namespace stretchf
