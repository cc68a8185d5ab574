// The toning kernel's operations on 128-bit vectors.
#pragma once

#include "tone_vec.h"

namespace {

TOMAREL_TONE_VECTOR_OPS(__m128i, _mm, si128)

template <>
inline __m128i broadcast<__m128i>(const std::uint8_t* sixteen)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
}

// Of 16 pixels of 3 bytes, the part starting at byte `at` (0, 16 or 32) of the block.
inline void loadPart(const std::uint8_t* p, int at, __m128i& v)
{
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
}
inline void storePart(std::uint8_t* p, int at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), v); }

template <int bytes>
inline __m128i shiftLeftBytes(__m128i v) { return _mm_slli_si128(v, bytes); }
template <int bytes>
inline __m128i shiftRightBytes(__m128i v) { return _mm_srli_si128(v, bytes); }

// The words of a table at four 32-bit indices (each below 256), one scalar load each.
inline __m128i gather32(const std::uint32_t* table, __m128i indices)
{
    alignas(16) std::uint32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), indices);
    return _mm_setr_epi32(static_cast<int>(table[index[0]]), static_cast<int>(table[index[1]]),
                          static_cast<int>(table[index[2]]), static_cast<int>(table[index[3]]));
}

} // namespace
