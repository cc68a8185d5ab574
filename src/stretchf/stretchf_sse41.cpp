// The SSE4.1 row kernels of the resampler: one pixel or four bytes per 32-bit lane group.
#include "stretchf_fast.h"

#if defined(__x86_64__)

#include <cstring>
#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC target("sse4.1")
#endif

#include "stretchf_simd.h"

namespace stretchf::sse41 {

namespace {

constexpr char z = -128; // a pshufb index that yields a zero byte

// Bytes of pixel k (at 3k) as 32-bit lanes blue, green, red, 0.
inline __m128i pixelMask(char k)
{
    return _mm_setr_epi8(static_cast<char>(3 * k), z, z, z, static_cast<char>(3 * k + 1), z, z, z,
                         static_cast<char>(3 * k + 2), z, z, z, z, z, z, z);
}

// Byte c of each of four pixels as four 32-bit lanes.
inline __m128i channelMask(char c)
{
    return _mm_setr_epi8(c, z, z, z, static_cast<char>(c + 3), z, z, z, static_cast<char>(c + 6), z, z, z,
                         static_cast<char>(c + 9), z, z, z);
}

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Sixteen bytes from p, of which only those before end are read; the rest are zero.
inline __m128i loadWithin(const std::uint8_t* p, const std::uint8_t* end)
{
    if (end - p >= 16)
        return load(p);
    alignas(16) std::uint8_t buffer[16] = {};
    std::memcpy(buffer, p, static_cast<std::size_t>(end - p));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(buffer));
}

// Quotients n / lo of four lanes with 0 <= n < 2^31, exactly (see reciprocal()).
inline __m128i divide(__m128i n, __m128i m, __m128i lo, __m128i loLess1)
{
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, m), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(n, 32), m);
    const __m128i q = _mm_blend_epi16(even, odd, 0xCC);
    const __m128i r = _mm_sub_epi32(n, _mm_mullo_epi32(q, lo));
    return _mm_sub_epi32(q, _mm_cmpgt_epi32(r, loLess1));
}

// The low byte of lanes 0, 1 and 2 as bytes 0, 1 and 2.
inline __m128i lowBytes(__m128i v) { return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, z, z, z, z, z, z, z, z, z, z, z, z, z)); }

// Four-pixel chunk masks of the reduction: blue, green and red bytes of the first `valid` pixels
// grouped by channel (B0 B1 B2 B3 G0 .. R3), so that two pairwise sums give one lane per channel.
struct ChunkMasks {
    __m128i valid[5];
    ChunkMasks()
    {
        for (int count = 0; count <= 4; ++count) {
            alignas(16) char bytes[16];
            for (int n = 0; n < 16; ++n) {
                const int channel = n / 4;
                const int pixel = n % 4;
                bytes[n] = channel < 3 && pixel < count ? static_cast<char>(3 * pixel + channel) : z;
            }
            valid[count] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
        }
    }
};

// One destination pixel of the reduction at a time. The covered samples are summed unweighted
// (p <= 255, at most 128 samples: 16-bit lanes hold it) and scaled once; the partial samples at either
// end are then corrected by L(k) * p(E(k)), which each boundary shares with its neighbour:
//     acc(k) = 65536 * sum(E(k) .. E(k+1) - 1) - L(k) * p(E(k)) + L(k+1) * p(E(k+1)).
// That is the head, body and tail sum of the plain loop; the 32-bit lanes may wrap on the way, but
// the result fits and is exact.
template <bool nearEnd>
inline void sumSegment(const std::uint8_t* p, const std::uint8_t* end, std::int32_t whole, __m128i last,
                       const ChunkMasks& masks, __m128i& sum, __m128i& first)
{
    const __m128i ones = _mm_set1_epi8(1);
    __m128i total = _mm_setzero_si128();
    first = nearEnd ? loadWithin(p, end) : load(p);
    for (std::int32_t j = 0; j < whole; ++j) {
        const __m128i chunk = nearEnd ? loadWithin(p + 12 * j, end) : load(p + 12 * j);
        total = _mm_add_epi16(total, _mm_maddubs_epi16(_mm_shuffle_epi8(chunk, masks.valid[4]), ones));
    }
    const __m128i rest = nearEnd ? loadWithin(p + 12 * whole, end) : load(p + 12 * whole);
    total = _mm_add_epi16(total, _mm_maddubs_epi16(_mm_shuffle_epi8(rest, last), ones));
    sum = _mm_madd_epi16(total, _mm_set1_epi16(1));
}

} // namespace

namespace {

// fixedWhole >= 0 is the count of whole chunks known when compiling, so that short segments get
// their chunk loop unrolled; -1 takes the count given.
template <int fixedWhole>
void reduceRowOf(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
                 const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half,
                 std::int32_t givenWhole)
{
    static const ChunkMasks masks;
    const std::int32_t sourceWidth = index[destinationWidth];
    const std::uint8_t* end = source + 3 * static_cast<std::size_t>(sourceWidth);
    const std::int32_t whole = fixedWhole >= 0 ? fixedWhole : givenWhole;
    const __m128i m = _mm_set1_epi32(static_cast<std::int32_t>(reciprocal(lo)));
    const __m128i loVector = _mm_set1_epi32(lo);
    const __m128i loLess1 = _mm_set1_epi32(lo - 1);
    const __m128i halfVector = _mm_set1_epi32(half);
    const __m128i headPixel = pixelMask(0);

    // The sums of a block of pixels are formed first and divided after, so that the long chain of
    // each division does not hold up the loads of the segments after it. Per pixel, lanes blue,
    // green, red, 0: sums holds 65536 times its segment's sum less the cut at its left boundary,
    // cuts that cut; the cut at the right boundary comes from the next slot, the block's last from
    // a spare one.
    constexpr std::int32_t block = 64;
    alignas(16) std::int32_t sums[4 * block];
    alignas(16) std::int32_t cuts[4 * (block + 1)];
    for (std::int32_t base = 0; base < destinationWidth; base += block) {
        const std::int32_t count = destinationWidth - base < block ? destinationWidth - base : block;
        for (std::int32_t j = 0; j < count; ++j) {
            const std::int32_t k = base + j;
            const std::int32_t e0 = index[k];
            const std::int32_t rest = index[k + 1] - e0 - 4 * whole;
            const std::uint8_t* p = source + 3 * static_cast<std::size_t>(e0);
            __m128i sum, first;
            if (end - p >= 12 * whole + 16)
                sumSegment<false>(p, end, whole, masks.valid[rest], masks, sum, first);
            else
                sumSegment<true>(p, end, whole, masks.valid[rest], masks, sum, first);
            const __m128i cut = _mm_mullo_epi32(_mm_shuffle_epi8(first, headPixel), _mm_set1_epi32(fraction[k]));
            _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4 * j), _mm_sub_epi32(_mm_slli_epi32(sum, 16), cut));
            _mm_store_si128(reinterpret_cast<__m128i*>(cuts + 4 * j), cut);
        }
        // The last boundary of the row has no fraction: nothing past the row is added.
        std::int32_t* right = cuts + 4 * count;
        for (int n = 0; n < 4; ++n)
            right[n] = 0;
        if (base + count < destinationWidth) {
            const std::int32_t l = fraction[base + count];
            const std::uint8_t* pixel = source + 3 * static_cast<std::size_t>(index[base + count]);
            right[0] = pixel[0] * l;
            right[1] = pixel[1] * l;
            right[2] = pixel[2] * l;
        }
        for (std::int32_t j = 0; j < count; ++j) {
            const __m128i acc = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(sums + 4 * j)),
                                              _mm_load_si128(reinterpret_cast<const __m128i*>(cuts + 4 * (j + 1))));
            const __m128i q = divide(_mm_add_epi32(acc, halfVector), m, loVector, loLess1);
            const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(lowBytes(q)));
            // Four bytes but at the end: the fourth is the next pixel's first, written after it.
            const std::int32_t k = base + j;
            std::memcpy(destination + 3 * static_cast<std::size_t>(k), &bytes, k + 1 < destinationWidth ? 4 : 3);
        }
    }
}

} // namespace

void reduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
               const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half)
{
    // Every segment has sourceWidth / destinationWidth pixels or one more, so a fixed count of whole
    // chunks plus one masked chunk covers each, and the loop's trip count never changes.
    const std::int32_t whole = index[destinationWidth] / destinationWidth / 4;
    switch (whole) {
    case 0: return reduceRowOf<0>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 1: return reduceRowOf<1>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 2: return reduceRowOf<2>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 3: return reduceRowOf<3>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 4: return reduceRowOf<4>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 5: return reduceRowOf<5>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 6: return reduceRowOf<6>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 7: return reduceRowOf<7>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    default: return reduceRowOf<-1>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    }
}

namespace {

// The vertical reduction's rows as four pixels per step (16-byte loads that stay inside the row);
// the last few pixels go to the plain loop.
template <bool start>
inline void weighRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                     std::int32_t* green, std::int32_t* red)
{
    const __m128i w = _mm_set1_epi32(weight);
    const __m128i blueMask = channelMask(0), greenMask = channelMask(1), redMask = channelMask(2);
    std::int32_t x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i v = load(row + 3 * static_cast<std::size_t>(x));
        const __m128i b = _mm_mullo_epi32(_mm_shuffle_epi8(v, blueMask), w);
        const __m128i g = _mm_mullo_epi32(_mm_shuffle_epi8(v, greenMask), w);
        const __m128i r = _mm_mullo_epi32(_mm_shuffle_epi8(v, redMask), w);
        auto* bp = reinterpret_cast<__m128i*>(blue + x);
        auto* gp = reinterpret_cast<__m128i*>(green + x);
        auto* rp = reinterpret_cast<__m128i*>(red + x);
        if constexpr (start) {
            _mm_storeu_si128(bp, b);
            _mm_storeu_si128(gp, g);
            _mm_storeu_si128(rp, r);
        } else {
            _mm_storeu_si128(bp, _mm_add_epi32(_mm_loadu_si128(bp), b));
            _mm_storeu_si128(gp, _mm_add_epi32(_mm_loadu_si128(gp), g));
            _mm_storeu_si128(rp, _mm_add_epi32(_mm_loadu_si128(rp), r));
        }
    }
    const std::uint8_t* restRow = row + 3 * static_cast<std::size_t>(x);
    if constexpr (start)
        stretchf::startRow(restRow, width - x, weight, blue + x, green + x, red + x);
    else
        stretchf::accumulateRow(restRow, width - x, weight, blue + x, green + x, red + x);
}

} // namespace

void startRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
              std::int32_t* green, std::int32_t* red)
{
    weighRow<true>(row, width, weight, blue, green, red);
}

void accumulateRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                   std::int32_t* green, std::int32_t* red)
{
    weighRow<false>(row, width, weight, blue, green, red);
}

void resolveRow(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red,
                std::uint8_t* destination, std::int32_t width, std::int32_t lo, std::int32_t half)
{
    const __m128i m = _mm_set1_epi32(static_cast<std::int32_t>(reciprocal(lo)));
    const __m128i loVector = _mm_set1_epi32(lo);
    const __m128i loLess1 = _mm_set1_epi32(lo - 1);
    const __m128i halfVector = _mm_set1_epi32(half);
    const __m128i toBlue = _mm_setr_epi8(0, z, z, 4, z, z, 8, z, z, 12, z, z, z, z, z, z);
    const __m128i toGreen = _mm_setr_epi8(z, 0, z, z, 4, z, z, 8, z, z, 12, z, z, z, z, z);
    const __m128i toRed = _mm_setr_epi8(z, z, 0, z, z, 4, z, z, 8, z, z, 12, z, z, z, z);
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        auto quotient = [&](const std::int32_t* channel) {
            const __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(channel + x));
            return divide(_mm_add_epi32(acc, halfVector), m, loVector, loLess1);
        };
        const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(quotient(blue), toBlue),
                                                        _mm_shuffle_epi8(quotient(green), toGreen)),
                                           _mm_shuffle_epi8(quotient(red), toRed));
        std::uint8_t* out = destination + 3 * static_cast<std::size_t>(x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(out + 8, &tail, 4);
    }
    stretchf::resolveRow(blue + x, green + x, red + x, destination + 3 * static_cast<std::size_t>(x), width - x, lo,
                         half);
}

namespace {

// Four results of the cubic sum of one group of four bytes per row, clamped and shifted.
inline __m128i cubicLanes(__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m128i w0, __m128i w1, __m128i w2,
                          __m128i w3)
{
    const __m128i sum = _mm_add_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(p0, w0), _mm_set1_epi32(32768)), _mm_mullo_epi32(p1, w1)),
        _mm_add_epi32(_mm_mullo_epi32(p2, w2), _mm_mullo_epi32(p3, w3)));
    const __m128i clamped = _mm_min_epi32(_mm_max_epi32(sum, _mm_setzero_si128()), _mm_set1_epi32(maxCubicSum));
    return _mm_srli_epi32(clamped, 16);
}

} // namespace

void cubicRows(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2, const std::uint8_t* row3,
               std::uint8_t* destination, std::size_t count, CubicWeights weights)
{
    const __m128i w0 = _mm_set1_epi32(weights.w0), w1 = _mm_set1_epi32(weights.w1);
    const __m128i w2 = _mm_set1_epi32(weights.w2), w3 = _mm_set1_epi32(weights.w3);
    std::size_t n = 0;
    for (; n + 16 <= count; n += 16) {
        const __m128i a = load(row0 + n), b = load(row1 + n), c = load(row2 + n), d = load(row3 + n);
        __m128i lanes[4];
        lanes[0] = cubicLanes(_mm_cvtepu8_epi32(a), _mm_cvtepu8_epi32(b), _mm_cvtepu8_epi32(c), _mm_cvtepu8_epi32(d),
                              w0, w1, w2, w3);
        lanes[1] = cubicLanes(_mm_cvtepu8_epi32(_mm_srli_si128(a, 4)), _mm_cvtepu8_epi32(_mm_srli_si128(b, 4)),
                              _mm_cvtepu8_epi32(_mm_srli_si128(c, 4)), _mm_cvtepu8_epi32(_mm_srli_si128(d, 4)), w0, w1,
                              w2, w3);
        lanes[2] = cubicLanes(_mm_cvtepu8_epi32(_mm_srli_si128(a, 8)), _mm_cvtepu8_epi32(_mm_srli_si128(b, 8)),
                              _mm_cvtepu8_epi32(_mm_srli_si128(c, 8)), _mm_cvtepu8_epi32(_mm_srli_si128(d, 8)), w0, w1,
                              w2, w3);
        lanes[3] = cubicLanes(_mm_cvtepu8_epi32(_mm_srli_si128(a, 12)), _mm_cvtepu8_epi32(_mm_srli_si128(b, 12)),
                              _mm_cvtepu8_epi32(_mm_srli_si128(c, 12)), _mm_cvtepu8_epi32(_mm_srli_si128(d, 12)), w0,
                              w1, w2, w3);
        // Lanes hold 0..255, so the saturating packs keep them as they are.
        const __m128i bytes =
            _mm_packus_epi16(_mm_packus_epi32(lanes[0], lanes[1]), _mm_packus_epi32(lanes[2], lanes[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + n), bytes);
    }
    stretchf::cubicRows(row0 + n, row1 + n, row2 + n, row3 + n, destination + n, count - n, weights);
}

CubicWeights cubicWeights(long double f) { return weightsFor(f); }

void blendRows(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* destination, std::size_t count,
               long double f)
{
    blendBytes(upper, lower, destination, count, f);
}

void enlargeRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sourceWidth,
                std::int32_t destinationWidth, const std::int32_t* index, const CubicWeights* weights)
{
    // Cubic pixels have 1 <= c <= sourceWidth - 3; a 16-byte load from pixel c - 1 stays in the row
    // up to c = sourceWidth - 5. Blends, the copy and the cubic pixels beyond that go one by one.
    const std::int32_t from = firstAtLeast(index, 0, destinationWidth, 1);
    const std::int32_t to = firstAtLeast(index, from, destinationWidth, sourceWidth - 4);
    enlargePixels(source, destination, sourceWidth, destinationWidth, index, weights, 0, from);
    const __m128i tap0 = pixelMask(0), tap1 = pixelMask(1), tap2 = pixelMask(2), tap3 = pixelMask(3);
    for (std::int32_t i = from; i < to; ++i) {
        const __m128i v = load(source + 3 * static_cast<std::size_t>(index[i] - 1));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i));
        const __m128i lanes =
            cubicLanes(_mm_shuffle_epi8(v, tap0), _mm_shuffle_epi8(v, tap1), _mm_shuffle_epi8(v, tap2),
                       _mm_shuffle_epi8(v, tap3), _mm_shuffle_epi32(w, 0x00), _mm_shuffle_epi32(w, 0x55),
                       _mm_shuffle_epi32(w, 0xAA), _mm_shuffle_epi32(w, 0xFF));
        // Four bytes: the fourth belongs to pixel i + 1 (there always is one) and is written next.
        const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(lowBytes(lanes)));
        std::memcpy(destination + 3 * static_cast<std::size_t>(i), &bytes, 4);
    }
    enlargePixels(source, destination, sourceWidth, destinationWidth, index, weights, to, destinationWidth);
}

} // namespace stretchf::sse41

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
