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

// The words of a table at the four byte indices 4q .. 4q + 3 of `indices` into `words`, one scalar load each.
template <int q>
inline void gather32(const std::uint32_t* table, const std::uint8_t* indices, __m128i& words)
{
    const std::uint8_t* i = indices + 4 * q;
    words = _mm_setr_epi32(static_cast<int>(table[i[0]]), static_cast<int>(table[i[1]]), static_cast<int>(table[i[2]]),
                          static_cast<int>(table[i[3]]));
}

} // namespace
