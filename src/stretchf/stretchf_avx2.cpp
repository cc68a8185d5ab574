// The AVX2 row kernels of the resampler: two pixels (or destination samples) per 256-bit step,
// one in each 128-bit half, or eight bytes per 32-bit lane group.
#include "stretchf_fast.h"

#if defined(__x86_64__)

#include <cstring>
#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "stretchf_simd.h"

namespace stretchf::avx2 {

namespace {

constexpr char z = -128; // a pshufb index that yields a zero byte

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Sixteen bytes from each of two places, one per half.
inline __m256i loadPair(const std::uint8_t* low, const std::uint8_t* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load(low)), load(high), 1);
}

// Sixteen bytes from p, of which only those before end are read; the rest are zero.
inline __m128i loadWithin(const std::uint8_t* p, const std::uint8_t* end)
{
    if (end - p >= 16)
        return load(p);
    alignas(16) std::uint8_t buffer[16] = {};
    std::memcpy(buffer, p, static_cast<std::size_t>(end - p));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(buffer));
}

// The same sixteen-byte pattern in both halves (pshufb indexes within a half).
inline __m256i twice(__m128i pattern) { return _mm256_broadcastsi128_si256(pattern); }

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

// The low byte of lanes 0, 1 and 2 of each half as bytes 0, 1 and 2 of that half.
inline __m256i lowBytes(__m256i v)
{
    return _mm256_shuffle_epi8(v, twice(_mm_setr_epi8(0, 4, 8, z, z, z, z, z, z, z, z, z, z, z, z, z)));
}

// Quotients n / lo of eight lanes with 0 <= n < 2^31, exactly (see reciprocal()).
inline __m256i divide(__m256i n, __m256i m, __m256i lo, __m256i loLess1)
{
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), m);
    const __m256i q = _mm256_blend_epi16(even, odd, 0xCC);
    const __m256i r = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, lo));
    return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, loLess1));
}

// Blue, green and red bytes of the first `valid` pixels of a four-pixel chunk grouped by channel.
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

// The unweighted sums of two segments of the reduction, one per half, as blue, green, red, 0
// (the scheme is the one of the SSE4.1 kernel), and the first chunk of each.
template <bool nearEnd>
inline void sumSegments(const std::uint8_t* p, const std::uint8_t* q, const std::uint8_t* end, std::int32_t whole,
                        __m256i last, __m256i& sum, __m256i& first)
{
    auto chunk = [&](std::int32_t offset) {
        if constexpr (nearEnd)
            return _mm256_inserti128_si256(_mm256_castsi128_si256(loadWithin(p + offset, end)),
                                           loadWithin(q + offset, end), 1);
        else
            return loadPair(p + offset, q + offset);
    };
    static const ChunkMasks masks;
    const __m256i full = twice(masks.valid[4]);
    const __m256i ones = _mm256_set1_epi8(1);
    __m256i total = _mm256_setzero_si256();
    first = chunk(0);
    for (std::int32_t j = 0; j < whole; ++j)
        total = _mm256_add_epi16(total, _mm256_maddubs_epi16(_mm256_shuffle_epi8(chunk(12 * j), full), ones));
    total = _mm256_add_epi16(total, _mm256_maddubs_epi16(_mm256_shuffle_epi8(chunk(12 * whole), last), ones));
    sum = _mm256_madd_epi16(total, _mm256_set1_epi16(1));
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
    const __m256i m = _mm256_set1_epi32(static_cast<std::int32_t>(reciprocal(lo)));
    const __m256i loVector = _mm256_set1_epi32(lo);
    const __m256i loLess1 = _mm256_set1_epi32(lo - 1);
    const __m256i halfVector = _mm256_set1_epi32(half);
    const __m256i headPixel = twice(pixelMask(0));
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);

    // Destination pixels k and k + 1 share a step, one per half. The sums of a block of pixels are
    // formed first and divided after, so that the long chain of each division does not hold up the
    // loads of the segments after it. Per pixel, lanes blue, green, red, 0: sums holds 65536 times
    // its segment's sum less the cut at its left boundary, cuts that cut L(k) * p(E(k)); the cut at
    // the right boundary comes from the next pixel's slot. Two spare slots take the block's right
    // boundary and the unused half of an odd last step.
    constexpr std::int32_t block = 64;
    alignas(32) std::int32_t sums[4 * (block + 2)];
    alignas(32) std::int32_t cuts[4 * (block + 2)];
    for (std::int32_t base = 0; base < destinationWidth; base += block) {
        const std::int32_t count = destinationWidth - base < block ? destinationWidth - base : block;
        for (std::int32_t j = 0; j < count; j += 2) {
            // An odd last pixel repeats its own segment in the high half, whose result is dropped;
            // the boundary after it has no fraction, so its cut is zero.
            const std::int32_t k = base + j;
            const bool single = k + 1 == destinationWidth;
            const std::int32_t e0 = index[k];
            const std::int32_t e1 = index[k + 1];
            const std::int32_t e2 = single ? e1 : index[k + 2];
            const std::uint8_t* p = source + 3 * static_cast<std::size_t>(e0);
            const std::uint8_t* q = single ? p : source + 3 * static_cast<std::size_t>(e1);
            const std::int32_t restLow = e1 - e0 - 4 * whole;
            const std::int32_t restHigh = single ? restLow : e2 - e1 - 4 * whole;
            const __m256i last =
                _mm256_inserti128_si256(_mm256_castsi128_si256(masks.valid[restLow]), masks.valid[restHigh], 1);
            __m256i sum, first;
            if (end - q >= 12 * whole + 16)
                sumSegments<false>(p, q, end, whole, last, sum, first);
            else
                sumSegments<true>(p, q, end, whole, last, sum, first);
            const __m256i fractions = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fraction + k))), spread);
            const __m256i cut = _mm256_mullo_epi32(_mm256_shuffle_epi8(first, headPixel), fractions);
            _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 4 * j),
                               _mm256_sub_epi32(_mm256_slli_epi32(sum, 16), cut));
            _mm256_store_si256(reinterpret_cast<__m256i*>(cuts + 4 * j), cut);
        }
        std::int32_t* right = cuts + 4 * count;
        for (int n = 0; n < 8; ++n)
            right[n] = 0;
        if (base + count < destinationWidth) {
            const std::int32_t l = fraction[base + count];
            const std::uint8_t* pixel = source + 3 * static_cast<std::size_t>(index[base + count]);
            right[0] = pixel[0] * l;
            right[1] = pixel[1] * l;
            right[2] = pixel[2] * l;
        }
        for (std::int32_t j = 0; j < count; j += 2) {
            const __m256i acc =
                _mm256_add_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums + 4 * j)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cuts + 4 * (j + 1))));
            const __m256i bytes = lowBytes(divide(_mm256_add_epi32(acc, halfVector), m, loVector, loLess1));
            const __m128i both =
                _mm_or_si128(_mm256_castsi256_si128(bytes), _mm_bslli_si128(_mm256_extracti128_si256(bytes, 1), 3));
            const std::int32_t k = base + j;
            std::uint8_t* out = destination + 3 * static_cast<std::size_t>(k);
            if (k + 2 < destinationWidth) {
                // Eight bytes: the last two belong to pixel k + 2, written again after these.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), both);
            } else {
                alignas(16) std::uint8_t tail[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(tail), both);
                std::memcpy(out, tail, k + 1 < destinationWidth ? 6 : 3);
            }
        }
    }
}

} // namespace

void reduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
               const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half)
{
    // Every segment has sourceWidth / destinationWidth pixels or one more.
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

// The vertical reduction's rows, eight pixels per step as two four-pixel halves, then four, then
// the plain loop for the last few; every load stays inside the row.
template <bool start>
inline void weighRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                     std::int32_t* green, std::int32_t* red)
{
    const __m256i w = _mm256_set1_epi32(weight);
    const __m256i blueMask = twice(channelMask(0)), greenMask = twice(channelMask(1)),
                  redMask = twice(channelMask(2));
    auto put = [](std::int32_t* channel, __m256i value) {
        auto* p = reinterpret_cast<__m256i*>(channel);
        if constexpr (start)
            _mm256_storeu_si256(p, value);
        else
            _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), value));
    };
    std::int32_t x = 0;
    for (; x + 10 <= width; x += 8) {
        const std::uint8_t* pixels = row + 3 * static_cast<std::size_t>(x);
        const __m256i v = loadPair(pixels, pixels + 12);
        put(blue + x, _mm256_mullo_epi32(_mm256_shuffle_epi8(v, blueMask), w));
        put(green + x, _mm256_mullo_epi32(_mm256_shuffle_epi8(v, greenMask), w));
        put(red + x, _mm256_mullo_epi32(_mm256_shuffle_epi8(v, redMask), w));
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
    const __m256i m = _mm256_set1_epi32(static_cast<std::int32_t>(reciprocal(lo)));
    const __m256i loVector = _mm256_set1_epi32(lo);
    const __m256i loLess1 = _mm256_set1_epi32(lo - 1);
    const __m256i halfVector = _mm256_set1_epi32(half);
    const __m256i toBlue = twice(_mm_setr_epi8(0, z, z, 4, z, z, 8, z, z, 12, z, z, z, z, z, z));
    const __m256i toGreen = twice(_mm_setr_epi8(z, 0, z, z, 4, z, z, 8, z, z, 12, z, z, z, z, z));
    const __m256i toRed = twice(_mm_setr_epi8(z, z, 0, z, z, 4, z, z, 8, z, z, 12, z, z, z, z));
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        auto quotient = [&](const std::int32_t* channel) {
            const __m256i acc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channel + x));
            return divide(_mm256_add_epi32(acc, halfVector), m, loVector, loLess1);
        };
        const __m256i bytes = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(quotient(blue), toBlue),
                                                              _mm256_shuffle_epi8(quotient(green), toGreen)),
                                              _mm256_shuffle_epi8(quotient(red), toRed));
        // Twelve bytes per half: the low half's sixteen-byte store runs into the high half's place,
        // which is written right after it.
        std::uint8_t* out = destination + 3 * static_cast<std::size_t>(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
        const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(high, 8)));
        std::memcpy(out + 20, &tail, 4);
    }
    stretchf::resolveRow(blue + x, green + x, red + x, destination + 3 * static_cast<std::size_t>(x), width - x, lo,
                         half);
}

namespace {

inline __m256i cubicLanes(__m256i p0, __m256i p1, __m256i p2, __m256i p3, __m256i w0, __m256i w1, __m256i w2,
                          __m256i w3)
{
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(p0, w0),
                                                                           _mm256_set1_epi32(32768)),
                                                          _mm256_mullo_epi32(p1, w1)),
                                         _mm256_add_epi32(_mm256_mullo_epi32(p2, w2), _mm256_mullo_epi32(p3, w3)));
    const __m256i clamped =
        _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_setzero_si256()), _mm256_set1_epi32(maxCubicSum));
    return _mm256_srli_epi32(clamped, 16);
}

inline __m256i widen8(const std::uint8_t* p)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

} // namespace

void cubicRows(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2, const std::uint8_t* row3,
               std::uint8_t* destination, std::size_t count, CubicWeights weights)
{
    const __m256i w0 = _mm256_set1_epi32(weights.w0), w1 = _mm256_set1_epi32(weights.w1);
    const __m256i w2 = _mm256_set1_epi32(weights.w2), w3 = _mm256_set1_epi32(weights.w3);
    // packus works within halves; this puts the four groups of eight back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t n = 0;
    for (; n + 32 <= count; n += 32) {
        __m256i lanes[4];
        for (std::size_t g = 0; g < 4; ++g) {
            const std::size_t at = n + 8 * g;
            lanes[g] = cubicLanes(widen8(row0 + at), widen8(row1 + at), widen8(row2 + at), widen8(row3 + at), w0, w1,
                                  w2, w3);
        }
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(lanes[0], lanes[1]),
                                                  _mm256_packus_epi32(lanes[2], lanes[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + n), _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (; n + 8 <= count; n += 8) {
        const __m256i lanes = cubicLanes(widen8(row0 + n), widen8(row1 + n), widen8(row2 + n), widen8(row3 + n), w0,
                                         w1, w2, w3);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + n), _mm_packus_epi16(words, words));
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
    // As in the SSE4.1 kernel: a 16-byte load from pixel c - 1 stays in the row up to
    // c = sourceWidth - 5; the pixels before and after that range go one by one.
    const std::int32_t from = firstAtLeast(index, 0, destinationWidth, 1);
    const std::int32_t to = firstAtLeast(index, from, destinationWidth, sourceWidth - 4);
    enlargePixels(source, destination, sourceWidth, destinationWidth, index, weights, 0, from);
    const __m256i tap0 = twice(pixelMask(0)), tap1 = twice(pixelMask(1)), tap2 = twice(pixelMask(2)),
                  tap3 = twice(pixelMask(3));
    std::int32_t i = from;
    for (; i + 2 <= to; i += 2) {
        const __m256i v = loadPair(source + 3 * static_cast<std::size_t>(index[i] - 1),
                                   source + 3 * static_cast<std::size_t>(index[i + 1] - 1));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i));
        const __m256i lanes = cubicLanes(
            _mm256_shuffle_epi8(v, tap0), _mm256_shuffle_epi8(v, tap1), _mm256_shuffle_epi8(v, tap2),
            _mm256_shuffle_epi8(v, tap3), _mm256_shuffle_epi32(w, 0x00), _mm256_shuffle_epi32(w, 0x55),
            _mm256_shuffle_epi32(w, 0xAA), _mm256_shuffle_epi32(w, 0xFF));
        const __m256i bytes = lowBytes(lanes);
        // Eight bytes: the last two belong to pixel i + 2 (there always is one) and are written next.
        const __m128i both =
            _mm_or_si128(_mm256_castsi256_si128(bytes), _mm_bslli_si128(_mm256_extracti128_si256(bytes, 1), 3));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 3 * static_cast<std::size_t>(i)), both);
    }
    enlargePixels(source, destination, sourceWidth, destinationWidth, index, weights, i, destinationWidth);
}

} // namespace stretchf::avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
