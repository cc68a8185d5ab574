// The AVX2 row loop of the toning filter: two 16-pixel blocks side by side, one per 128-bit half.
#include "tone_levels.h"

#if defined(__x86_64__)

#include <cstring>
#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "tone_kernel.h"

namespace {

struct Lanes256 {
    __m256i add0, add1, add2, sub0, sub1, sub2;
};

Lanes256 widen(const Lanes128& lanes)
{
    return Lanes256{_mm256_broadcastsi128_si256(lanes.add0), _mm256_broadcastsi128_si256(lanes.add1),
                    _mm256_broadcastsi128_si256(lanes.add2), _mm256_broadcastsi128_si256(lanes.sub0),
                    _mm256_broadcastsi128_si256(lanes.sub1), _mm256_broadcastsi128_si256(lanes.sub2)};
}

// Bytes p[at .. at+15] in the low half and p[at+48 .. at+63] in the high half.
inline __m256i loadPair(const std::uint8_t* p, int at)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 48));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

inline void storePair(std::uint8_t* p, int at, __m256i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at + 48), _mm256_extracti128_si256(v, 1));
}

// As luma4 of the 128-bit block, in each half separately.
template <int first>
inline __m256i luma8(__m256i v)
{
    constexpr char f = first;
    const __m256i rg = _mm256_broadcastsi128_si256(_mm_setr_epi8(f + 2, -1, f + 1, -1, f + 5, -1, f + 4, -1, f + 8,
                                                                 -1, f + 7, -1, f + 11, -1, f + 10, -1));
    const __m256i b = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(f + 0, -1, -1, -1, f + 3, -1, -1, -1, f + 6, -1, -1, -1, f + 9, -1, -1, -1));
    const __m256i highRG = _mm256_set1_epi32(highG << 16 | highR);
    const __m256i lowRG = _mm256_set1_epi32(lowG << 16 | lowR);
    const __m256i highBlue = _mm256_set1_epi32(highB);
    const __m256i lowBlue = _mm256_set1_epi32(lowB);
    const __m256i half = _mm256_set1_epi32(1 << 20);

    const __m256i pairs = _mm256_shuffle_epi8(v, rg);
    const __m256i blue = _mm256_shuffle_epi8(v, b);
    const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(pairs, highRG), _mm256_madd_epi16(blue, highBlue));
    const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(pairs, lowRG), _mm256_madd_epi16(blue, lowBlue));
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(high, 6), low), half);
    return _mm256_srli_epi32(sum, 21);
}

// Tones the 32 pixels (96 bytes) at p in place.
inline void tone32(std::uint8_t* p, const Lanes256& lanes)
{
    const __m256i a = loadPair(p, 0);
    const __m256i b = loadPair(p, 16);
    const __m256i c = loadPair(p, 32);

    const __m256i y0 = luma8<0>(a);
    const __m256i y1 = luma8<0>(_mm256_alignr_epi8(b, a, 12));
    const __m256i y2 = luma8<0>(_mm256_alignr_epi8(c, b, 8));
    const __m256i y3 = luma8<4>(c);
    const __m256i luma = _mm256_packus_epi16(_mm256_packs_epi32(y0, y1), _mm256_packs_epi32(y2, y3));

    const __m256i spread0 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5));
    const __m256i spread1 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10));
    const __m256i spread2 =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15));
    const __m256i o0 =
        _mm256_subs_epu8(_mm256_adds_epu8(_mm256_shuffle_epi8(luma, spread0), lanes.add0), lanes.sub0);
    const __m256i o1 =
        _mm256_subs_epu8(_mm256_adds_epu8(_mm256_shuffle_epi8(luma, spread1), lanes.add1), lanes.sub1);
    const __m256i o2 =
        _mm256_subs_epu8(_mm256_adds_epu8(_mm256_shuffle_epi8(luma, spread2), lanes.add2), lanes.sub2);
    storePair(p, 0, o0);
    storePair(p, 16, o1);
    storePair(p, 32, o2);
}

void toneRow(std::uint8_t* row, int width, const TonePlan& plan)
{
    const Lanes128 narrow = loadLanes128(plan);
    const Lanes256 lanes = widen(narrow);
    int x = 0;
    for (; width - x >= 32; x += 32)
        tone32(row + 3 * static_cast<std::size_t>(x), lanes);
    if (width - x >= 16) {
        tone16(row + 3 * static_cast<std::size_t>(x), narrow);
        x += 16;
    }
    toneShort(row + 3 * static_cast<std::size_t>(x), width - x, narrow);
}

} // namespace

const ToneRowLoops toneLoopsAvx2 = {toneRow};

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
