// The 16-pixel toning block in 128-bit vectors, shared by the SSSE3, SSE4.1 and AVX2 row loops.
#pragma once

// Each including file has already included <immintrin.h>, <cstring> and tone_levels.h and then set
// its own "#pragma GCC target", so that these functions are compiled for that level alone; the
// anonymous namespace keeps the copies of different files apart.

namespace {

// Luma is (627049 R + 1231028 G + 239075 B + 2^20) >> 21. Each coefficient is split as
// 64 * high + low, so that both halves fit the signed 16-bit factors of pmaddwd: the high sum is
// below 2^23 and the low sum below 2^15, and 64 * high + low + 2^20 < 2^29 stays exact in 32 bits.
constexpr int highR = 9797, lowR = 41;
constexpr int highG = 19234, lowG = 52;
constexpr int highB = 3735, lowB = 35;
static_assert(64 * highR + lowR == 627049 && 64 * highG + lowG == 1231028 && 64 * highB + lowB == 239075);
static_assert(lowR < 64 && lowG < 64 && lowB < 64 && highG < 32768);
static_assert(255LL * (627049 + 1231028 + 239075) + (1 << 20) < (1LL << 31));

struct Lanes128 {
    __m128i add0, add1, add2, sub0, sub1, sub2;
};

inline Lanes128 loadLanes128(const TonePlan& plan)
{
    const auto lane = [](const std::uint8_t* bytes) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    };
    return Lanes128{lane(plan.add), lane(plan.add + 16), lane(plan.add + 32),
                    lane(plan.sub), lane(plan.sub + 16), lane(plan.sub + 32)};
}

// Luma of the four pixels whose bytes start at byte `first` (0 or 4) of v, in 32-bit lanes.
template <int first>
inline __m128i luma4(__m128i v)
{
    constexpr char f = first;
    // R and G of each pixel as two 16-bit lanes, and B beside a zero lane.
    const __m128i rg = _mm_setr_epi8(f + 2, -1, f + 1, -1, f + 5, -1, f + 4, -1, f + 8, -1, f + 7, -1, f + 11, -1,
                                     f + 10, -1);
    const __m128i b = _mm_setr_epi8(f + 0, -1, -1, -1, f + 3, -1, -1, -1, f + 6, -1, -1, -1, f + 9, -1, -1, -1);
    const __m128i highRG = _mm_set1_epi32(highG << 16 | highR);
    const __m128i lowRG = _mm_set1_epi32(lowG << 16 | lowR);
    const __m128i highBlue = _mm_set1_epi32(highB);
    const __m128i lowBlue = _mm_set1_epi32(lowB);
    const __m128i half = _mm_set1_epi32(1 << 20);

    const __m128i pairs = _mm_shuffle_epi8(v, rg);
    const __m128i blue = _mm_shuffle_epi8(v, b);
    const __m128i high = _mm_add_epi32(_mm_madd_epi16(pairs, highRG), _mm_madd_epi16(blue, highBlue));
    const __m128i low = _mm_add_epi32(_mm_madd_epi16(pairs, lowRG), _mm_madd_epi16(blue, lowBlue));
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(high, 6), low), half);
    return _mm_srli_epi32(sum, 21);
}

// Tones the 16 pixels (48 bytes) at p in place.
inline void tone16(std::uint8_t* p, const Lanes128& lanes)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));

    // Pixels 0-3 start at byte 0 of a, 4-7 at byte 12 of a, 8-11 at byte 8 of b, 12-15 at byte 4 of c.
    const __m128i y0 = luma4<0>(a);
    const __m128i y1 = luma4<0>(_mm_alignr_epi8(b, a, 12));
    const __m128i y2 = luma4<0>(_mm_alignr_epi8(c, b, 8));
    const __m128i y3 = luma4<4>(c);
    const __m128i luma = _mm_packus_epi16(_mm_packs_epi32(y0, y1), _mm_packs_epi32(y2, y3));

    // Each luma three times over, then the per-channel offsets with saturation.
    const __m128i spread0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i spread1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i spread2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    const __m128i o0 = _mm_subs_epu8(_mm_adds_epu8(_mm_shuffle_epi8(luma, spread0), lanes.add0), lanes.sub0);
    const __m128i o1 = _mm_subs_epu8(_mm_adds_epu8(_mm_shuffle_epi8(luma, spread1), lanes.add1), lanes.sub1);
    const __m128i o2 = _mm_subs_epu8(_mm_adds_epu8(_mm_shuffle_epi8(luma, spread2), lanes.add2), lanes.sub2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), o2);
}

// Fewer than 16 pixels: toned in a scratch block, so that no byte past the row is read or written.
inline void toneShort(std::uint8_t* p, int count, const Lanes128& lanes)
{
    if (count <= 0)
        return;
    alignas(16) std::uint8_t block[48] = {};
    const auto bytes = 3 * static_cast<std::size_t>(count);
    std::memcpy(block, p, bytes);
    tone16(block, lanes);
    std::memcpy(p, block, bytes);
}

inline void toneRow128(std::uint8_t* row, int width, const TonePlan& plan)
{
    const Lanes128 lanes = loadLanes128(plan);
    int x = 0;
    for (; width - x >= 16; x += 16)
        tone16(row + 3 * static_cast<std::size_t>(x), lanes);
    toneShort(row + 3 * static_cast<std::size_t>(x), width - x, lanes);
}

} // namespace
