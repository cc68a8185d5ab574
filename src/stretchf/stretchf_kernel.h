// The resampler's vector row kernels, written once for any number of 128-bit halves per vector.
#pragma once

// Each including file has already included <immintrin.h> and set its own target ("#pragma GCC
// target"), so that these functions are compiled for that level alone; the anonymous namespace
// keeps the copies of different files apart. A vector of Lanes<H> holds H halves of 128 bits, and
// pshufb, pmaddubsw and the like work within a half: each half carries one pixel, one segment or
// four pixels of a row, and a step covers H of them.

#include "stretchf_kernels.h"
#include "stretchf_scalar.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace stretchf {
namespace {

constexpr char z = -128; // a pshufb index that yields a zero byte

inline __m128i load128(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Sixteen bytes from p, of which only those before end are read; the rest are zero.
inline __m128i loadWithin(const std::uint8_t* p, const std::uint8_t* end)
{
    if (end - p >= 16)
        return load128(p);
    alignas(16) std::uint8_t buffer[16] = {};
    std::memcpy(buffer, p, static_cast<std::size_t>(end - p));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(buffer));
}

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

// The low byte of lanes 0, 1 and 2 as bytes 0, 1 and 2.
inline __m128i lowBytesMask() { return _mm_setr_epi8(0, 4, 8, z, z, z, z, z, z, z, z, z, z, z, z, z); }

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

// The first i in from .. to - 1 with index[i] >= value, or to; index is non-decreasing.
inline std::int32_t firstAtLeast(const std::int32_t* index, std::int32_t from, std::int32_t to, std::int32_t value)
{
    while (from < to) {
        const std::int32_t middle = from + (to - from) / 2;
        if (index[middle] < value)
            from = middle + 1;
        else
            to = middle;
    }
    return from;
}

// m = floor(2^32 / lo) for 2 <= lo < 2^31. For 0 <= n < 2^31, q' = floor(n * m / 2^32) is n / lo
// or one less: n * m / 2^32 > n / lo - n / 2^32 > n / lo - 1/2, and m <= 2^32 / lo keeps q' <= n / lo.
// The remainder n - q' * lo then lies in 0 .. 2 * lo - 1 and below 2^31, so one signed comparison
// with lo - 1 settles the quotient exactly.
inline std::uint32_t reciprocal(std::int32_t lo)
{
    return static_cast<std::uint32_t>((std::uint64_t{1} << 32) / static_cast<std::uint64_t>(lo));
}

// The operations the kernels need, for one and for two halves. Only the instantiated ones are
// compiled, so a file for SSE4.1 never meets an AVX2 instruction (nor a function returning one:
// the specialisations are partial, so nothing of them is compiled before it is used).
template <int Halves, class Unused = void>
struct Lanes;

template <class Unused>
struct Lanes<1, Unused> {
    using V = __m128i;
    static constexpr int halves = 1;
    static V fromHalves(const __m128i (&part)[1]) { return part[0]; }
    static __m128i half(V v, int) { return v; }
    static V twice(__m128i pattern) { return pattern; }
    static V load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, V v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static V set1(std::int32_t value) { return _mm_set1_epi32(value); }
    static V zero() { return _mm_setzero_si128(); }
    static V bytesOfOne() { return _mm_set1_epi8(1); }
    static V wordsOfOne() { return _mm_set1_epi16(1); }
    static V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    static V mul32(V a, V b) { return _mm_mullo_epi32(a, b); }
    static V min32(V a, V b) { return _mm_min_epi32(a, b); }
    static V max32(V a, V b) { return _mm_max_epi32(a, b); }
    static V greater32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static V shiftLeft32(V a, int bits) { return _mm_slli_epi32(a, bits); }
    static V shiftRight32(V a, int bits) { return _mm_srli_epi32(a, bits); }
    static V shiftRight64(V a, int bits) { return _mm_srli_epi64(a, bits); }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V either(V a, V b) { return _mm_or_si128(a, b); }
    static V shuffle(V a, V mask) { return _mm_shuffle_epi8(a, mask); }
    static V multiplyEven(V a, V b) { return _mm_mul_epu32(a, b); }
    static V oddFrom(V even, V odd) { return _mm_blend_epi16(even, odd, 0xCC); }
    static V bytePairSums(V a, V b) { return _mm_maddubs_epi16(a, b); }
    static V wordPairSums(V a, V b) { return _mm_madd_epi16(a, b); }
    template <int pattern>
    static V shuffle32(V a)
    {
        return _mm_shuffle_epi32(a, pattern);
    }
    // Bytes p[0 .. 3] as 32-bit lanes.
    static V widenBytes(const std::uint8_t* p)
    {
        std::int32_t bytes;
        std::memcpy(&bytes, p, 4);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
    }
    // Lanes of 0..255, four vectors of them as bytes in order.
    static V packBytes(V a, V b, V c, V d) { return _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d)); }
    // Lanes of 0..255 as four bytes at p.
    static void storeLaneBytes(std::uint8_t* p, V lanes)
    {
        const __m128i words = _mm_packus_epi32(lanes, lanes);
        const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        std::memcpy(p, &bytes, 4);
    }
    // Three bytes per half, the halves side by side.
    static __m128i compact(V v) { return v; }
    // Four bytes of compact(): the fourth belongs to the next pixel, written after these.
    static void storeStep(std::uint8_t* p, __m128i bytes)
    {
        const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(p, &word, 4);
    }
    // fraction[0] in every lane.
    static V fractions(const std::int32_t* fraction) { return _mm_set1_epi32(fraction[0]); }
};

template <class Unused>
struct Lanes<2, Unused> {
    using V = __m256i;
    static constexpr int halves = 2;
    static V fromHalves(const __m128i (&part)[2])
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(part[0]), part[1], 1);
    }
    static __m128i half(V v, int which)
    {
        return which == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
    }
    static V twice(__m128i pattern) { return _mm256_broadcastsi128_si256(pattern); }
    static V load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static V set1(std::int32_t value) { return _mm256_set1_epi32(value); }
    static V zero() { return _mm256_setzero_si256(); }
    static V bytesOfOne() { return _mm256_set1_epi8(1); }
    static V wordsOfOne() { return _mm256_set1_epi16(1); }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V mul32(V a, V b) { return _mm256_mullo_epi32(a, b); }
    static V min32(V a, V b) { return _mm256_min_epi32(a, b); }
    static V max32(V a, V b) { return _mm256_max_epi32(a, b); }
    static V greater32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static V shiftLeft32(V a, int bits) { return _mm256_slli_epi32(a, bits); }
    static V shiftRight32(V a, int bits) { return _mm256_srli_epi32(a, bits); }
    static V shiftRight64(V a, int bits) { return _mm256_srli_epi64(a, bits); }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V either(V a, V b) { return _mm256_or_si256(a, b); }
    static V shuffle(V a, V mask) { return _mm256_shuffle_epi8(a, mask); }
    static V multiplyEven(V a, V b) { return _mm256_mul_epu32(a, b); }
    static V oddFrom(V even, V odd) { return _mm256_blend_epi16(even, odd, 0xCC); }
    static V bytePairSums(V a, V b) { return _mm256_maddubs_epi16(a, b); }
    static V wordPairSums(V a, V b) { return _mm256_madd_epi16(a, b); }
    template <int pattern>
    static V shuffle32(V a)
    {
        return _mm256_shuffle_epi32(a, pattern);
    }
    // Bytes p[0 .. 7] as 32-bit lanes.
    static V widenBytes(const std::uint8_t* p)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // packus works within halves; the permutation puts the four groups of eight back in order.
    static V packBytes(V a, V b, V c, V d)
    {
        const V bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
        return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    static void storeLaneBytes(std::uint8_t* p, V lanes)
    {
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
    }
    static __m128i compact(V v)
    {
        return _mm_or_si128(_mm256_castsi256_si128(v), _mm_bslli_si128(_mm256_extracti128_si256(v, 1), 3));
    }
    // Eight bytes: the last two belong to the pixel after the step, written after these.
    static void storeStep(std::uint8_t* p, __m128i bytes) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes); }
    // fraction[0] in the low half's lanes, fraction[1] in the high half's.
    static V fractions(const std::int32_t* fraction)
    {
        return _mm256_permutevar8x32_epi32(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fraction))),
            _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    }
};

// Quotients n / lo of every lane with 0 <= n < 2^31, exactly (see reciprocal()).
template <class L>
inline typename L::V divide(typename L::V n, typename L::V m, typename L::V lo, typename L::V loLess1)
{
    const auto even = L::shiftRight64(L::multiplyEven(n, m), 32);
    const auto odd = L::multiplyEven(L::shiftRight64(n, 32), m);
    const auto q = L::oddFrom(even, odd);
    const auto r = L::sub32(n, L::mul32(q, lo));
    return L::sub32(q, L::greater32(r, loLess1));
}

// The cubic sums of every lane, clamped and shifted.
template <class L>
inline typename L::V cubicLanes(typename L::V p0, typename L::V p1, typename L::V p2, typename L::V p3,
                                typename L::V w0, typename L::V w1, typename L::V w2, typename L::V w3)
{
    const auto sum = L::add32(L::add32(L::add32(L::mul32(p0, w0), L::set1(32768)), L::mul32(p1, w1)),
                              L::add32(L::mul32(p2, w2), L::mul32(p3, w3)));
    return L::shiftRight32(L::min32(L::max32(sum, L::zero()), L::set1(maxCubicSum)), 16);
}

// The sixteen bytes at each of H places plus offset, one place per half.
template <class L, bool nearEnd>
inline typename L::V loadHalves(const std::uint8_t* const (&at)[L::halves], std::int32_t offset,
                                const std::uint8_t* end)
{
    __m128i part[L::halves];
    for (int h = 0; h < L::halves; ++h)
        part[h] = nearEnd ? loadWithin(at[h] + offset, end) : load128(at[h] + offset);
    return L::fromHalves(part);
}

// One destination pixel of the reduction per half. The covered samples are summed unweighted
// (p <= 255, at most 128 samples: 16-bit lanes hold it) and scaled once; the partial samples at
// either end are then corrected by F(k) * p(E(k)) (F the fraction at boundary k, E its sample), which
// each boundary shares with its neighbour:
//     acc(k) = 65536 * sum(E(k) .. E(k+1) - 1) - F(k) * p(E(k)) + F(k+1) * p(E(k+1)).
// That is the head, body and tail sum of the reference loop; the 32-bit lanes may wrap on the way,
// but the result fits and is exact. Gives each segment's sum as blue, green, red, 0 and its first chunk.
template <class L, bool nearEnd>
inline void sumSegments(const std::uint8_t* const (&start)[L::halves], const std::uint8_t* end, std::int32_t whole,
                        typename L::V last, const ChunkMasks& masks, typename L::V& sum, typename L::V& first)
{
    const auto full = L::twice(masks.valid[4]);
    const auto ones = L::bytesOfOne();
    auto total = L::zero();
    first = loadHalves<L, nearEnd>(start, 0, end);
    for (std::int32_t j = 0; j < whole; ++j)
        total = L::add16(total, L::bytePairSums(L::shuffle(loadHalves<L, nearEnd>(start, 12 * j, end), full), ones));
    const auto rest = loadHalves<L, nearEnd>(start, 12 * whole, end);
    total = L::add16(total, L::bytePairSums(L::shuffle(rest, last), ones));
    sum = L::wordPairSums(total, L::wordsOfOne());
}

// fixedWhole >= 0 is the count of whole chunks known when compiling, so that short segments get
// their chunk loop unrolled; -1 takes the count given.
template <class L, int fixedWhole>
void reduceRowOf(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
                 const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half,
                 std::int32_t givenWhole)
{
    constexpr int halves = L::halves;
    static const ChunkMasks masks;
    const std::int32_t sourceWidth = index[destinationWidth];
    const std::uint8_t* end = source + 3 * static_cast<std::size_t>(sourceWidth);
    const std::int32_t whole = fixedWhole >= 0 ? fixedWhole : givenWhole;
    const auto m = L::set1(static_cast<std::int32_t>(reciprocal(lo)));
    const auto loVector = L::set1(lo);
    const auto loLess1 = L::set1(lo - 1);
    const auto halfVector = L::set1(half);
    const auto headPixel = L::twice(pixelMask(0));
    const auto lowBytes = L::twice(lowBytesMask());

    // The sums of a block of pixels are formed first and divided after, so that the long chain of
    // each division does not hold up the loads of the segments after it. Per pixel, lanes blue,
    // green, red, 0: sums holds 65536 times its segment's sum less the cut at its left boundary,
    // cuts that cut F(k) * p(E(k)); the cut at the right boundary comes from the next pixel's slot.
    // Spare slots take the block's right boundary and the unused halves of a short last step.
    constexpr std::int32_t block = 64;
    alignas(32) std::int32_t sums[4 * (block + 2)];
    alignas(32) std::int32_t cuts[4 * (block + 2)];
    for (std::int32_t base = 0; base < destinationWidth; base += block) {
        const std::int32_t count = destinationWidth - base < block ? destinationWidth - base : block;
        for (std::int32_t j = 0; j < count; j += halves) {
            // Past the row's last pixel a half repeats that pixel's segment, and its result is
            // dropped; the boundary after the last pixel has no fraction, so that half's cut is zero.
            const std::int32_t k = base + j;
            const std::uint8_t* start[L::halves];
            __m128i lastChunk[L::halves];
            for (int h = 0; h < halves; ++h) {
                const std::int32_t at = k + h < destinationWidth ? k + h : k;
                start[h] = source + 3 * static_cast<std::size_t>(index[at]);
                lastChunk[h] = masks.valid[index[at + 1] - index[at] - 4 * whole];
            }
            typename L::V sum, first;
            if (end - start[halves - 1] >= 12 * whole + 16)
                sumSegments<L, false>(start, end, whole, L::fromHalves(lastChunk), masks, sum, first);
            else
                sumSegments<L, true>(start, end, whole, L::fromHalves(lastChunk), masks, sum, first);
            const auto cut = L::mul32(L::shuffle(first, headPixel), L::fractions(fraction + k));
            L::store(sums + 4 * j, L::sub32(L::shiftLeft32(sum, 16), cut));
            L::store(cuts + 4 * j, cut);
        }
        // The last boundary of the row has no fraction: nothing past the row is added.
        std::int32_t* right = cuts + 4 * count;
        for (int n = 0; n < 4 * halves; ++n)
            right[n] = 0;
        if (base + count < destinationWidth) {
            const std::int32_t l = fraction[base + count];
            const std::uint8_t* pixel = source + 3 * static_cast<std::size_t>(index[base + count]);
            right[0] = pixel[0] * l;
            right[1] = pixel[1] * l;
            right[2] = pixel[2] * l;
        }
        for (std::int32_t j = 0; j < count; j += halves) {
            const auto acc = L::add32(L::load(sums + 4 * j), L::load(cuts + 4 * (j + 1)));
            const __m128i bytes =
                L::compact(L::shuffle(divide<L>(L::add32(acc, halfVector), m, loVector, loLess1), lowBytes));
            const std::int32_t k = base + j;
            std::uint8_t* out = destination + 3 * static_cast<std::size_t>(k);
            if (k + halves < destinationWidth) {
                L::storeStep(out, bytes);
            } else {
                alignas(16) std::uint8_t tail[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(tail), bytes);
                std::memcpy(out, tail, 3 * static_cast<std::size_t>(destinationWidth - k));
            }
        }
    }
}

template <class L>
void reduceRowAt(const std::uint8_t* source, std::uint8_t* destination, std::int32_t destinationWidth,
                 const std::int32_t* index, const std::int32_t* fraction, std::int32_t lo, std::int32_t half)
{
    // Every segment has sourceWidth / destinationWidth pixels or one more, so a fixed count of whole
    // chunks plus one masked chunk covers each, and the loop's trip count never changes.
    const std::int32_t whole = index[destinationWidth] / destinationWidth / 4;
    switch (whole) {
    case 0: return reduceRowOf<L, 0>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 1: return reduceRowOf<L, 1>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 2: return reduceRowOf<L, 2>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 3: return reduceRowOf<L, 3>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 4: return reduceRowOf<L, 4>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 5: return reduceRowOf<L, 5>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 6: return reduceRowOf<L, 6>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    case 7: return reduceRowOf<L, 7>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    default: return reduceRowOf<L, -1>(source, destination, destinationWidth, index, fraction, lo, half, whole);
    }
}

// The vertical reduction's rows, four pixels per half and step (16-byte loads that stay inside the
// row); the last few pixels go to the reference loop.
template <class L, bool start>
inline void weighRow(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                     std::int32_t* green, std::int32_t* red)
{
    constexpr std::int32_t step = 4 * L::halves;
    const auto w = L::set1(weight);
    const auto blueMask = L::twice(channelMask(0)), greenMask = L::twice(channelMask(1)),
               redMask = L::twice(channelMask(2));
    auto put = [](std::int32_t* channel, typename L::V value) {
        if constexpr (start)
            L::store(channel, value);
        else
            L::store(channel, L::add32(L::load(channel), value));
    };
    std::int32_t x = 0;
    for (; x + step + 2 <= width; x += step) {
        const std::uint8_t* pixels[L::halves];
        for (int h = 0; h < L::halves; ++h)
            pixels[h] = row + 3 * static_cast<std::size_t>(x + 4 * h);
        const auto v = loadHalves<L, false>(pixels, 0, nullptr);
        put(blue + x, L::mul32(L::shuffle(v, blueMask), w));
        put(green + x, L::mul32(L::shuffle(v, greenMask), w));
        put(red + x, L::mul32(L::shuffle(v, redMask), w));
    }
    const std::uint8_t* restRow = row + 3 * static_cast<std::size_t>(x);
    if constexpr (start)
        stretchf::startRow(restRow, width - x, weight, blue + x, green + x, red + x);
    else
        stretchf::accumulateRow(restRow, width - x, weight, blue + x, green + x, red + x);
}

template <class L>
void startRowAt(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                std::int32_t* green, std::int32_t* red)
{
    weighRow<L, true>(row, width, weight, blue, green, red);
}

template <class L>
void accumulateRowAt(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                     std::int32_t* green, std::int32_t* red)
{
    weighRow<L, false>(row, width, weight, blue, green, red);
}

template <class L>
void resolveRowAt(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red,
                  std::uint8_t* destination, std::int32_t width, std::int32_t lo, std::int32_t half)
{
    constexpr std::int32_t step = 4 * L::halves;
    const auto m = L::set1(static_cast<std::int32_t>(reciprocal(lo)));
    const auto loVector = L::set1(lo);
    const auto loLess1 = L::set1(lo - 1);
    const auto halfVector = L::set1(half);
    const auto toBlue = L::twice(_mm_setr_epi8(0, z, z, 4, z, z, 8, z, z, 12, z, z, z, z, z, z));
    const auto toGreen = L::twice(_mm_setr_epi8(z, 0, z, z, 4, z, z, 8, z, z, 12, z, z, z, z, z));
    const auto toRed = L::twice(_mm_setr_epi8(z, z, 0, z, z, 4, z, z, 8, z, z, 12, z, z, z, z));
    std::int32_t x = 0;
    for (; x + step <= width; x += step) {
        auto quotient = [&](const std::int32_t* channel) {
            return divide<L>(L::add32(L::load(channel + x), halfVector), m, loVector, loLess1);
        };
        const auto blueAndGreen = L::either(L::shuffle(quotient(blue), toBlue), L::shuffle(quotient(green), toGreen));
        const auto bytes = L::either(blueAndGreen, L::shuffle(quotient(red), toRed));
        // Twelve bytes per half: a half's sixteen-byte store runs into the next half's place, which
        // is written right after it; the last half writes its twelve alone.
        std::uint8_t* out = destination + 3 * static_cast<std::size_t>(x);
        for (int h = 0; h + 1 < L::halves; ++h)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * h), L::half(bytes, h));
        const __m128i last = L::half(bytes, L::halves - 1);
        std::uint8_t* lastOut = out + 12 * (L::halves - 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lastOut), last);
        const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(last, 8)));
        std::memcpy(lastOut + 8, &tail, 4);
    }
    stretchf::resolveRow(blue + x, green + x, red + x, destination + 3 * static_cast<std::size_t>(x), width - x, lo,
                         half);
}

template <class L>
void cubicRowsAt(const std::uint8_t* row0, const std::uint8_t* row1, const std::uint8_t* row2,
                 const std::uint8_t* row3, std::uint8_t* destination, std::size_t count, CubicWeights weights)
{
    constexpr std::size_t lanes = 4 * L::halves;
    const auto w0 = L::set1(weights.w0), w1 = L::set1(weights.w1);
    const auto w2 = L::set1(weights.w2), w3 = L::set1(weights.w3);
    auto sums = [&](std::size_t at) {
        return cubicLanes<L>(L::widenBytes(row0 + at), L::widenBytes(row1 + at), L::widenBytes(row2 + at),
                             L::widenBytes(row3 + at), w0, w1, w2, w3);
    };
    std::size_t n = 0;
    for (; n + 4 * lanes <= count; n += 4 * lanes)
        L::store(destination + n, L::packBytes(sums(n), sums(n + lanes), sums(n + 2 * lanes), sums(n + 3 * lanes)));
    for (; n + lanes <= count; n += lanes)
        L::storeLaneBytes(destination + n, sums(n));
    cubicBytes(row0 + n, row1 + n, row2 + n, row3 + n, destination + n, count - n, weights);
}

template <class L>
void enlargeRowAt(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sourceWidth,
                  std::int32_t destinationWidth, const std::int32_t* index, const CubicWeights* weights)
{
    // Cubic pixels have 1 <= c <= sourceWidth - 3; a 16-byte load from pixel c - 1 stays in the row
    // up to c = sourceWidth - 5. Blends, the copy and the cubic pixels beyond that go one by one,
    // and the pixels after that range take what each step writes beyond its own.
    const std::int32_t from = firstAtLeast(index, 0, destinationWidth, 1);
    const std::int32_t to = firstAtLeast(index, from, destinationWidth, sourceWidth - 4);
    enlargePixels(source, destination, sourceWidth, destinationWidth, index, weights, 0, from);
    const auto tap0 = L::twice(pixelMask(0)), tap1 = L::twice(pixelMask(1)), tap2 = L::twice(pixelMask(2)),
               tap3 = L::twice(pixelMask(3));
    const auto lowBytes = L::twice(lowBytesMask());
    std::int32_t i = from;
    for (; i + L::halves <= to; i += L::halves) {
        const std::uint8_t* pixels[L::halves];
        for (int h = 0; h < L::halves; ++h)
            pixels[h] = source + 3 * static_cast<std::size_t>(index[i + h] - 1);
        const auto v = loadHalves<L, false>(pixels, 0, nullptr);
        const auto w = L::load(weights + i);
        const auto sums = cubicLanes<L>(L::shuffle(v, tap0), L::shuffle(v, tap1), L::shuffle(v, tap2),
                                        L::shuffle(v, tap3), L::template shuffle32<0x00>(w),
                                        L::template shuffle32<0x55>(w), L::template shuffle32<0xAA>(w),
                                        L::template shuffle32<0xFF>(w));
        L::storeStep(destination + 3 * static_cast<std::size_t>(i), L::compact(L::shuffle(sums, lowBytes)));
    }
    enlargePixels(source, destination, sourceWidth, destinationWidth, index, weights, i, destinationWidth);
}

CubicWeights cubicWeightsAt(Extended f) { return weightsFor(f); }

void blendRowsAt(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* destination, std::size_t count,
                 Extended f)
{
    blendBytes(upper, lower, destination, count, f);
}

// The kernels of one level, for the file that compiles them.
template <class L>
constexpr RowKernels rowKernelsOf = {
    cubicWeightsAt, enlargeRowAt<L>, cubicRowsAt<L>,      blendRowsAt,
    reduceRowAt<L>, startRowAt<L>,   accumulateRowAt<L>, resolveRowAt<L>,
};

} // namespace
} // namespace stretchf
