// The 256-bit twins of tone_vec128.h. Every operation works on each 128-bit half alone, so a vector
// holds two blocks of the 128-bit kernel side by side.
#pragma once

// Included after tone_vec128.h, in a file compiled for AVX2.

namespace {

template <>
inline __m256i broadcast<__m256i>(const Bytes16& b)
{
    return _mm256_broadcastsi128_si256(broadcast<__m128i>(b));
}
template <>
inline __m256i broadcast<__m256i>(const std::uint8_t* sixteen)
{
    return _mm256_broadcastsi128_si256(broadcast<__m128i>(sixteen));
}
template <>
inline __m256i splat8<__m256i>(std::int8_t value)
{
    return _mm256_set1_epi8(value);
}
template <>
inline __m256i splat16<__m256i>(std::int16_t value)
{
    return _mm256_set1_epi16(value);
}
template <>
inline __m256i splat32<__m256i>(std::int32_t value)
{
    return _mm256_set1_epi32(value);
}

// A 3-byte block of 32 pixels is two 16-pixel blocks: bytes at .. at + 15 in the low half and
// at + 48 .. at + 63 in the high half.
inline void loadPart(const std::uint8_t* p, int at, __m256i& v)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 48));
    v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}
inline void storePart(std::uint8_t* p, int at, __m256i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at + 48), _mm256_extracti128_si256(v, 1));
}
inline void load(const std::uint8_t* p, __m256i& v) { v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(std::uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

inline __m256i gather32(const std::uint32_t* table, __m256i indices)
{
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), indices, 4);
}
inline __m256i shuffle(__m256i v, __m256i indices) { return _mm256_shuffle_epi8(v, indices); }
template <int bytes>
inline __m256i alignRight(__m256i high, __m256i low)
{
    return _mm256_alignr_epi8(high, low, bytes);
}
template <int bytes>
inline __m256i shiftLeftBytes(__m256i v)
{
    return _mm256_bslli_epi128(v, bytes);
}
template <int bytes>
inline __m256i shiftRightBytes(__m256i v)
{
    return _mm256_bsrli_epi128(v, bytes);
}
inline __m256i bitAnd(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i bitOr(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m256i bitXor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

inline __m256i addSaturated8(__m256i a, __m256i b) { return _mm256_adds_epu8(a, b); }
inline __m256i subSaturated8(__m256i a, __m256i b) { return _mm256_subs_epu8(a, b); }
inline __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
template <int bits>
inline __m256i shiftLeft32(__m256i v)
{
    return _mm256_slli_epi32(v, bits);
}
template <int bits>
inline __m256i shiftRight32(__m256i v)
{
    return _mm256_srli_epi32(v, bits);
}

inline __m256i multiplyAddPairs16(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
inline __m256i multiplyAddPairs8(__m256i unsignedBytes, __m256i signedBytes)
{
    return _mm256_maddubs_epi16(unsignedBytes, signedBytes);
}
inline __m256i multiplyRoundHigh16(__m256i a, __m256i b) { return _mm256_mulhrs_epi16(a, b); }
inline __m256i interleaveLow8(__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); }
inline __m256i interleaveHigh8(__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); }
inline __m256i packSigned32(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }
inline __m256i packSigned16(__m256i a, __m256i b) { return _mm256_packs_epi16(a, b); }
inline __m256i packUnsigned16(__m256i a, __m256i b) { return _mm256_packus_epi16(a, b); }

} // namespace
