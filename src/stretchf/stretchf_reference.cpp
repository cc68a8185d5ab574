/*
 * Computes the resampler's rows with plain loops. The enlargement functions, the reduction
 * boundaries and the normaliser forward to shared helpers working in Extended, while the reduction
 * loops are written here once over an accumulator type that is 32 or 64 bits wide. A horizontal
 * reduction needs its boundary tables and normaliser first and then finishes a row in one
 * reduceRow call. A vertical reduction goes through startRow, accumulateRow for further source
 * rows and then resolveRow, with the caller holding the accumulator rows in between. No state is
 * kept between calls.
 */
#include "stretchf_reference.h"

#include "stretchf_scalar.h"

#include <limits>
#include <type_traits>

// The tables and blends are defined in 80-bit extended arithmetic; a narrower long double would
// move results that sit near a half-unit boundary.
static_assert(!std::is_same_v<stretchf::Extended, long double> || std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended type");

namespace stretchf {

namespace {

constexpr std::int32_t one = 65536; // 1.0 in 16.16

// Each destination pixel is the area-weighted mean of the source span between boundaries k and k +
// 1. For 5 samples reduced to 2, lo is 163840 and the boundaries are 0, 2.5 and 5, so pixel 0
// takes weights 65536, 65536 and 32768, which add up to lo. index must rise at every step, as it
// does when the source is longer than the destination; with e1 equal to e0, head and tail would
// together overcount that pixel by a whole sample.
template <class Acc>
void reduceRowOf(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
                 const std::int32_t* index, const std::int32_t* fraction, Acc lo, Acc half)
{
    for (std::int32_t k = 0; k < destinationWidth; ++k) {
        const std::int32_t e0 = index[k];
        const std::int32_t e1 = index[k + 1];
        const std::int32_t tail = fraction[k + 1];
        // The fraction is at most 65535, so head lies in 1..65536; a boundary exactly on a sample
        // gives that sample its full weight.
        const Acc head = one - fraction[k];
        const std::uint8_t* pixel = source + 3 * static_cast<std::size_t>(e0);
        Acc blue = pixel[0] * head;
        Acc green = pixel[1] * head;
        Acc red = pixel[2] * head;
        // Pixels strictly inside the span count whole. The loop runs zero times when e1 is e0 + 1,
        // leaving just head and tail.
        for (std::int32_t j = e0 + 1; j < e1; ++j) {
            pixel += 3;
            blue += Acc{pixel[0]} * one;
            green += Acc{pixel[1]} * one;
            red += Acc{pixel[2]} * one;
        }
        // A zero tail must not be read: for the last destination pixel e1 is one past the row.
        if (tail != 0) {
            pixel = source + 3 * static_cast<std::size_t>(e1);
            blue += Acc{pixel[0]} * tail;
            green += Acc{pixel[1]} * tail;
            red += Acc{pixel[2]} * tail;
        }
        std::uint8_t* out = destination + 3 * static_cast<std::size_t>(k);
        // Adding half makes the truncating division round to nearest: a sum of 3031040 over lo
        // 163840 is 18.5 and gives 19. The weights may add up to lo + 1, yet with lo above 65536
        // the quotient stays within 255, so no clamp is needed.
        out[0] = static_cast<std::uint8_t>((blue + half) / lo);
        out[1] = static_cast<std::uint8_t>((green + half) / lo);
        out[2] = static_cast<std::uint8_t>((red + half) / lo);
    }
}

// Assigns rather than adds, so the accumulators need no clearing beforehand, and a weight of 0
// still sets them to zero. It splits the interleaved pixels into one accumulator row per channel.
template <class Acc>
void startRowOf(const std::uint8_t* row, std::int32_t width, std::int32_t weight, Acc* blue, Acc* green, Acc* red)
{
    for (std::int32_t x = 0; x < width; ++x, row += 3) {
        blue[x] = Acc{row[0]} * weight;
        green[x] = Acc{row[1]} * weight;
        red[x] = Acc{row[2]} * weight;
    }
}

// Requires accumulators already set by the starting form with the same width and accumulator type.
// Each addition keeps the sum non-negative, because bytes and weights are.
template <class Acc>
void accumulateRowOf(const std::uint8_t* row, std::int32_t width, std::int32_t weight, Acc* blue, Acc* green,
                     Acc* red)
{
    for (std::int32_t x = 0; x < width; ++x, row += 3) {
        blue[x] += Acc{row[0]} * weight;
        green[x] += Acc{row[1]} * weight;
        red[x] += Acc{row[2]} * weight;
    }
}

// The weights given to the summed rows must come to about lo, or the quotient is no longer a mean
// and may not fit a byte. The accumulators are left unchanged.
template <class Acc>
void resolveRowOf(const Acc* blue, const Acc* green, const Acc* red, std::uint8_t* destination, std::int32_t width,
                  Acc lo, Acc half)
{
    for (std::int32_t x = 0; x < width; ++x, destination += 3) {
        destination[0] = static_cast<std::uint8_t>((blue[x] + half) / lo);
        destination[1] = static_cast<std::uint8_t>((green[x] + half) / lo);
        destination[2] = static_cast<std::uint8_t>((red[x] + half) / lo);
    }
}

} // namespace

Extended enlargePosition(std::int32_t i, std::int32_t source, std::int32_t destination)
{
    return positionIn<Extended>(i, source, destination);
}

CubicWeights cubicWeights(Extended f) { return weightsFor(f); }

// The weight of a is formed in Extended before the call, so the subtraction is not rounded to a
// narrower type.
std::uint8_t blend(std::uint8_t a, std::uint8_t b, Extended f) { return blendByte(a, b, Extended(1) - f, f); }

void enlargeRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sourceWidth,
                std::int32_t destinationWidth, const std::int32_t* index, const CubicWeights* weights)
{
    enlargePixels(source, destination, sourceWidth, destinationWidth, index, weights, 0, destinationWidth);
}

void blendRows(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* destination, std::size_t count,
               Extended f)
{
    blendBytes(upper, lower, destination, count, f);
}

void cubicRows(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2,
               const std::uint8_t* row3, std::uint8_t* destination, std::size_t count, CubicWeights weights)
{
    cubicBytes(row0, row1, row2, row3, destination, count, weights);
}

ReduceBoundary reduceBoundary(std::int32_t k, std::int32_t source, std::int32_t destination)
{
    return boundaryIn<Extended>(k, source, destination);
}

std::int64_t reduceNormaliser(std::int32_t source, std::int32_t destination)
{
    return normaliserIn<Extended>(source, destination);
}

bool reduceFits32(std::int32_t source, std::int32_t destination)
{
    // At the limits lo <= 128 * 65536 and the summed share is at most lo + 1.
    static_assert(255LL * (128 * 65536 + 1) + (128 * 65536 + 2) / 2 <= std::numeric_limits<std::int32_t>::max());
    // At a ratio of 129 a white span alone would reach 255 * 129 * 65536 = 2155806720, above the
    // 32-bit maximum of 2147483647. The comparison is made in 64 bits because 128 * destination
    // itself passes 32 bits from 16777216 on.
    return source <= 32767 && std::int64_t{source} <= 128 * std::int64_t{destination};
}

void reduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
               const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half)
{
    reduceRowOf(source, destination, destinationWidth, index, fraction, lo, half);
}

// The type of lo and half selects this overload and becomes the accumulator type; the boundary
// tables stay 32-bit in both.
void reduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
               const std::int32_t* index, const std::int32_t* fraction, std::int64_t lo, std::int64_t half)
{
    reduceRowOf(source, destination, destinationWidth, index, fraction, lo, half);
}

void startRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
              std::int32_t* green, std::int32_t* red)
{
    startRowOf(row, width, weight, blue, green, red);
}

void startRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int64_t* blue,
              std::int64_t* green, std::int64_t* red)
{
    startRowOf(row, width, weight, blue, green, red);
}

void accumulateRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                   std::int32_t* green, std::int32_t* red)
{
    accumulateRowOf(row, width, weight, blue, green, red);
}

void accumulateRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int64_t* blue,
                   std::int64_t* green, std::int64_t* red)
{
    accumulateRowOf(row, width, weight, blue, green, red);
}

void resolveRow(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red,
                std::uint8_t* destination, std::int32_t width, std::int32_t lo, std::int32_t half)
{
    resolveRowOf(blue, green, red, destination, width, lo, half);
}

void resolveRow(const std::int64_t* blue, const std::int64_t* green, const std::int64_t* red,
                std::uint8_t* destination, std::int32_t width, std::int64_t lo, std::int64_t half)
{
    resolveRowOf(blue, green, red, destination, width, lo, half);
}

} // namespace stretchf
