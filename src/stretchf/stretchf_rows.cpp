/*
 * Resamples rows of three-byte pixels in scalar code, using 80-bit floating point for positions,
 * weights and linear blends and integers for the sums. Enlargement turns a position into a source
 * index and a fraction; interior pixels use a four-sample cubic, and pixels near an end use a
 * linear blend or a copy. Reduction works from boundaries and a normaliser, either in one
 * reduceRow call per row or through startRow, accumulateRow and resolveRow in that order. The
 * caller owns the tables and accumulators, and must choose the 64-bit overloads where reduceFits32
 * is false.
 */
#include "stretchf_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>

// The tables and blends are defined in 80-bit extended arithmetic; a narrower long double would
// move results that sit near a half-unit boundary.
static_assert(std::numeric_limits<long double>::digits == 64, "long double must be the 80-bit extended type");

namespace stretchf {

namespace {

constexpr std::int32_t one = 65536;    // 1.0 in 16.16
constexpr std::int32_t maxSum = 0xFF0000; // 255.0 in 16.16

// Within the limits of the enlargement a cubic sum stays below 2^25 in magnitude.
static_assert(4 * 255 * 65539 + 32768 < std::numeric_limits<std::int32_t>::max());

// Weighted sum in 16.16, where 32768 is the half unit that rounds the final shift to nearest.
inline std::uint8_t cubic(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, CubicWeights w)
{
    const std::int32_t sum = p0 * w.w0 + 32768 + p1 * w.w1 + p2 * w.w2 + p3 * w.w3;
    // Negative outer weights let the sum leave the byte range, so it is clamped before the shift.
    // With the half-way weights -4095, 36864, 36864, -4095, samples 0, 255, 255, 0 give 287 after
    // the shift, which the cast alone would wrap to 31.
    return static_cast<std::uint8_t>(std::clamp(sum, 0, maxSum) >> 16);
}

// (1 - f) is formed once by the caller; the rest follows the blend's order exactly.
inline std::uint8_t blendWith(std::uint8_t a, std::uint8_t b, long double rest, long double f)
{
    // The sum is truncated after adding a half, so ties go up: a = 10, b = 21 and f = 0.5 make
    // 15.5 and yield 16. With f in 0..1 the value stays within 0.5..255.5 and fits the byte.
    const long double value = static_cast<long double>(a) * rest + static_cast<long double>(b) * f + 0.5L;
    return static_cast<std::uint8_t>(value);
}

// Averages the source span between neighbouring boundaries, weighting the two end pixels by the
// part covered. A pixel cut by a boundary is shared: its tail weight here and its head weight for
// the next destination pixel add up to 65536, so no part is lost or counted twice. This relies on
// e1 being greater than e0.
template <class Acc>
void reduceRowOf(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
                 const std::int32_t* index, const std::int32_t* fraction, Acc lo, Acc half)
{
    for (std::int32_t k = 0; k < destinationWidth; ++k) {
        const std::int32_t e0 = index[k];
        const std::int32_t e1 = index[k + 1];
        const std::int32_t tail = fraction[k + 1];
        const Acc head = one - fraction[k];
        const std::uint8_t* pixel = source + 3 * static_cast<std::size_t>(e0);
        Acc blue = pixel[0] * head;
        Acc green = pixel[1] * head;
        Acc red = pixel[2] * head;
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
        // The sum is non-negative, so adding half before the truncating division rounds to
        // nearest. For 5 samples reduced to 2, values 10, 20, 30 in the first span sum to 2949120;
        // adding 81920 and dividing by 163840 gives 18.
        out[0] = static_cast<std::uint8_t>((blue + half) / lo);
        out[1] = static_cast<std::uint8_t>((green + half) / lo);
        out[2] = static_cast<std::uint8_t>((red + half) / lo);
    }
}

// First step of a vertical sum: overwriting discards whatever the previous destination row left in
// the accumulators.
template <class Acc>
void startRowOf(const std::uint8_t* row, std::int32_t width, std::int32_t weight, Acc* blue, Acc* green, Acc* red)
{
    for (std::int32_t x = 0; x < width; ++x, row += 3) {
        blue[x] = Acc{row[0]} * weight;
        green[x] = Acc{row[1]} * weight;
        red[x] = Acc{row[2]} * weight;
    }
}

// Adds one more source row to sums begun by startRowOf. A row lying wholly inside the span takes
// weight 65536, and a partly covered one takes its share.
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

// Last step of a vertical sum, interleaving the three channel rows back into pixels. lo must be
// non-zero and match the total weight accumulated.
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

// The first and last destination samples land exactly on the first and last source samples. For 4
// samples stretched to 7, i = 3 gives 3 * 3 / 6 = 1.5. destination must be at least 2, or the
// divisor is zero.
long double enlargePosition(std::int32_t i, std::int32_t source, std::int32_t destination)
{
    // The integer product is exact, so the division is the one step that can round.
    const std::int64_t product = std::int64_t{i} * (source - 1);
    return static_cast<long double>(product) / static_cast<long double>(destination - 1);
}

CubicWeights cubicWeights(long double f)
{
    const long double t = f + 1.0L;
    constexpr long double sixth = 1.0L / 6.0L;
    CubicWeights w;
    // The cast truncates toward zero, so a negative weight loses size: at f = 0.5 the outer
    // weights are -4096 + 0.5, cut to -4095, and the four sum to 65538 rather than 65536. Keep the
    // order of the factors, since regrouping them can change the rounding.
    w.w0 = static_cast<std::int32_t>((t - 1.0L) * 65536.0L * (t - 2.0L) * (t - 3.0L) * -sixth + 0.5L);
    w.w1 = static_cast<std::int32_t>(t * 65536.0L * (t - 2.0L) * (t - 3.0L) * 0.5L + 0.5L);
    w.w2 = static_cast<std::int32_t>(t * 65536.0L * (t - 1.0L) * (t - 3.0L) * -0.5L + 0.5L);
    w.w3 = static_cast<std::int32_t>(t * 65536.0L * (t - 1.0L) * (t - 2.0L) * sixth + 0.5L);
    return w;
}

std::uint8_t blend(std::uint8_t a, std::uint8_t b, long double f) { return blendWith(a, b, 1.0L - f, f); }

// index[i] must be the whole part of enlargePosition for the same widths, because the blend branch
// subtracts it from a freshly computed position. The cubic branch is the one that reads
// weights[i].
void enlargeRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sourceWidth,
                std::int32_t destinationWidth, const std::int32_t* index, const CubicWeights* weights)
{
    for (std::int32_t i = 0; i < destinationWidth; ++i, destination += 3) {
        const std::int32_t c = index[i];
        const std::uint8_t* pixel = source + 3 * static_cast<std::size_t>(c);
        // Tested first because the last pixel has no right neighbour to read. This also covers a
        // source one pixel wide, where c is 0.
        if (c == sourceWidth - 1) {
            destination[0] = pixel[0];
            destination[1] = pixel[1];
            destination[2] = pixel[2];
        } else if (c == 0 || c == sourceWidth - 2) {
            // Only the few pixels next to either end blend, so their fraction is recomputed here
            // rather than kept in a third table.
            const long double position = enlargePosition(i, sourceWidth, destinationWidth);
            const long double f = position - static_cast<long double>(c);
            const long double rest = 1.0L - f;
            destination[0] = blendWith(pixel[0], pixel[3], rest, f);
            destination[1] = blendWith(pixel[1], pixel[4], rest, f);
            destination[2] = blendWith(pixel[2], pixel[5], rest, f);
        } else {
            const CubicWeights w = weights[i];
            // Here 1 <= c <= sourceWidth - 3, so the four pixels c - 1 to c + 2 all lie inside the
            // row. Sources narrower than 4 pixels never get here.
            const std::uint8_t* p = pixel - 3;
            destination[0] = cubic(p[0], p[3], p[6], p[9], w);
            destination[1] = cubic(p[1], p[4], p[7], p[10], w);
            destination[2] = cubic(p[2], p[5], p[8], p[11], w);
        }
    }
}

void blendRows(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* destination, std::size_t count,
               long double f)
{
    // f is the same for the whole row, so its complement is too and is computed once.
    const long double rest = 1.0L - f;
    for (std::size_t n = 0; n < count; ++n)
        destination[n] = blendWith(upper[n], lower[n], rest, f);
}

void cubicRows(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2,
               const std::uint8_t* row3, std::uint8_t* destination, std::size_t count, CubicWeights weights)
{
    for (std::size_t n = 0; n < count; ++n)
        destination[n] = cubic(row0[n], row1[n], row2[n], row3[n], weights);
}

// k runs from 0 to destination inclusive; the last boundary is exactly source with fraction 0,
// which keeps the reduction from reading past the row. For 10 samples reduced to 3, k = 1 gives
// 3.333, so index 3 and fraction 21845, truncated rather than rounded.
ReduceBoundary reduceBoundary(std::int32_t k, std::int32_t source, std::int32_t destination)
{
    const std::int64_t product = std::int64_t{source} * k;
    const long double position = static_cast<long double>(product) / static_cast<long double>(destination);
    ReduceBoundary boundary;
    boundary.index = static_cast<std::int32_t>(position);
    // The fraction is exact in extended precision, and scaling it by 65536 is exact too.
    boundary.fraction =
        static_cast<std::int32_t>((position - static_cast<long double>(boundary.index)) * 65536.0L);
    return boundary;
}

// This is the width of one destination sample in 1/65536 of a source sample: 10 reduced to 3 gives
// 218453. The scaling is done in 64 bits because 32768 * 65536 already exceeds a signed 32-bit
// value.
std::int64_t reduceNormaliser(std::int32_t source, std::int32_t destination)
{
    const std::int64_t scaled = std::int64_t{source} * one;
    return static_cast<std::int64_t>(static_cast<long double>(scaled) / static_cast<long double>(destination) + 0.5L);
}

bool reduceFits32(std::int32_t source, std::int32_t destination)
{
    // At the limits lo <= 128 * 65536 and the summed share is at most lo + 1.
    static_assert(255LL * (128 * 65536 + 1) + (128 * 65536 + 2) / 2 <= std::numeric_limits<std::int32_t>::max());
    // Both conditions must hold; for example 1000 samples reduced to 7 fail the second, as 1000 is
    // above 896, and need the 64-bit overloads.
    return source <= 32767 && std::int64_t{source} <= 128 * std::int64_t{destination};
}

void reduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
               const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half)
{
    reduceRowOf(source, destination, destinationWidth, index, fraction, lo, half);
}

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

// The accumulators must come from the 64-bit startRow and accumulateRow; lo and half are 64-bit
// too, so that one accumulator type is deduced.
void resolveRow(const std::int64_t* blue, const std::int64_t* green, const std::int64_t* red,
                std::uint8_t* destination, std::int32_t width, std::int64_t lo, std::int64_t half)
{
    resolveRowOf(blue, green, red, destination, width, lo, half);
}

} // namespace stretchf
