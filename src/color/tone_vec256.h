// The toning kernel's operations on 256-bit vectors, each holding two 16-pixel blocks side by side.
#pragma once

// Included after tone_vec128.h, in a file compiled for AVX2.

namespace {

TOMAREL_TONE_VECTOR_OPS(__m256i, _mm256, si256)

template <>
inline __m256i broadcast<__m256i>(const std::uint8_t* sixteen)
{
    return _mm256_broadcastsi128_si256(broadcast<__m128i>(sixteen));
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

template <int bytes>
inline __m256i shiftLeftBytes(__m256i v) { return _mm256_bslli_epi128(v, bytes); }
template <int bytes>
inline __m256i shiftRightBytes(__m256i v) { return _mm256_bsrli_epi128(v, bytes); }

// The words of a table at eight 32-bit indices (each below 256), one scalar load each: on the AMD
// processors we measured, vpgatherdd took longer than the eight loads it stands for (a split in the
// cache 2-10 % slower in color_bench; from memory, within the spread).
inline __m256i gather32(const std::uint32_t* table, __m256i indices)
{
    alignas(32) std::uint32_t index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), indices);
    return _mm256_setr_epi32(static_cast<int>(table[index[0]]), static_cast<int>(table[index[1]]),
                             static_cast<int>(table[index[2]]), static_cast<int>(table[index[3]]),
                             static_cast<int>(table[index[4]]), static_cast<int>(table[index[5]]),
                             static_cast<int>(table[index[6]]), static_cast<int>(table[index[7]]));
}

} // namespace
