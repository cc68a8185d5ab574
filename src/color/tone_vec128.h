// The 128-bit vector operations the toning kernel body is written in; tone_vec256.h has the same
// names for 256-bit vectors, which work on each 128-bit half alone.
#pragma once

// Each including file has already included <immintrin.h> and set its level's target.

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// A byte pattern repeated in every 128-bit half of a vector.
using Bytes16 = std::array<std::int8_t, 16>;

template <class Vec>
Vec broadcast(const Bytes16& b);
template <class Vec>
Vec broadcast(const std::uint8_t* sixteen);
template <class Vec>
Vec splat8(std::int8_t value);
template <class Vec>
Vec splat16(std::int16_t value);
template <class Vec>
Vec splat32(std::int32_t value);

template <>
inline __m128i broadcast<__m128i>(const Bytes16& b)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data()));
}
template <>
inline __m128i broadcast<__m128i>(const std::uint8_t* sixteen)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
}
template <>
inline __m128i splat8<__m128i>(std::int8_t value)
{
    return _mm_set1_epi8(value);
}
template <>
inline __m128i splat16<__m128i>(std::int16_t value)
{
    return _mm_set1_epi16(value);
}
template <>
inline __m128i splat32<__m128i>(std::int32_t value)
{
    return _mm_set1_epi32(value);
}

// Loads and stores: of 16 pixels of 3 bytes, the part starting at byte `at` (0, 16 or 32) of the
// block; of 4-byte pixels, the vector at p.
inline void loadPart(const std::uint8_t* p, int at, __m128i& v)
{
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
}
inline void storePart(std::uint8_t* p, int at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), v); }
inline void load(const std::uint8_t* p, __m128i& v) { v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The words of a table at four 32-bit indices (each below 256), one scalar load each.
inline __m128i gather32(const std::uint32_t* table, __m128i indices)
{
    alignas(16) std::uint32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), indices);
    return _mm_setr_epi32(static_cast<int>(table[index[0]]), static_cast<int>(table[index[1]]),
                          static_cast<int>(table[index[2]]), static_cast<int>(table[index[3]]));
}
inline __m128i shuffle(__m128i v, __m128i indices) { return _mm_shuffle_epi8(v, indices); }
template <int bytes>
inline __m128i alignRight(__m128i high, __m128i low)
{
    return _mm_alignr_epi8(high, low, bytes);
}
template <int bytes>
inline __m128i shiftLeftBytes(__m128i v)
{
    return _mm_slli_si128(v, bytes);
}
template <int bytes>
inline __m128i shiftRightBytes(__m128i v)
{
    return _mm_srli_si128(v, bytes);
}
inline __m128i bitAnd(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i bitOr(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i bitXor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

inline __m128i addSaturated8(__m128i a, __m128i b) { return _mm_adds_epu8(a, b); }
inline __m128i subSaturated8(__m128i a, __m128i b) { return _mm_subs_epu8(a, b); }
inline __m128i add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
template <int bits>
inline __m128i shiftLeft32(__m128i v)
{
    return _mm_slli_epi32(v, bits);
}
template <int bits>
inline __m128i shiftRight32(__m128i v)
{
    return _mm_srli_epi32(v, bits);
}

inline __m128i multiplyAddPairs16(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
inline __m128i multiplyAddPairs8(__m128i unsignedBytes, __m128i signedBytes)
{
    return _mm_maddubs_epi16(unsignedBytes, signedBytes);
}
inline __m128i multiplyRoundHigh16(__m128i a, __m128i b) { return _mm_mulhrs_epi16(a, b); }
inline __m128i interleaveLow8(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
inline __m128i interleaveHigh8(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
inline __m128i packSigned32(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
inline __m128i packSigned16(__m128i a, __m128i b) { return _mm_packs_epi16(a, b); }
inline __m128i packUnsigned16(__m128i a, __m128i b) { return _mm_packus_epi16(a, b); }

} // namespace
