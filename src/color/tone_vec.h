// The vector operations the toning kernel body is written in, for any vector width: a width's header
// (tone_vec128.h, tone_vec256.h) instantiates them for its vector type and adds its loads, stores,
// byte shifts and gathers. Every operation works on each 128-bit half alone.
#pragma once

// Included after <immintrin.h>, in a file compiled for the level's target.

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// A byte pattern repeated in every 128-bit half of a vector.
using Bytes16 = std::array<std::int8_t, 16>;

template <class Vec>
Vec broadcast(const std::uint8_t* sixteen);
template <class Vec>
Vec broadcast(const Bytes16& b)
{
    return broadcast<Vec>(reinterpret_cast<const std::uint8_t*>(b.data()));
}
template <class Vec>
Vec splat8(std::int8_t value);
template <class Vec>
Vec splat16(std::int16_t value);
template <class Vec>
Vec splat32(std::int32_t value);

} // namespace

// The operations of vector type V, whose intrinsics are named P_... (_mm or _mm256) and whose
// whole-register loads, stores and logic operations end in S (si128 or si256). load and store take
// the vector of 4-byte pixels at p.
#define TOMAREL_TONE_VECTOR_OPS(V, P, S) \
    template <> \
    inline V splat8<V>(std::int8_t value) { return P##_set1_epi8(value); } \
    template <> \
    inline V splat16<V>(std::int16_t value) { return P##_set1_epi16(value); } \
    template <> \
    inline V splat32<V>(std::int32_t value) { return P##_set1_epi32(value); } \
    inline void load(const std::uint8_t* p, V& v) { v = P##_loadu_##S(reinterpret_cast<const V*>(p)); } \
    inline void store(std::uint8_t* p, V v) { P##_storeu_##S(reinterpret_cast<V*>(p), v); } \
    inline V shuffle(V v, V indices) { return P##_shuffle_epi8(v, indices); } \
    template <int bytes> \
    inline V alignRight(V high, V low) { return P##_alignr_epi8(high, low, bytes); } \
    inline V bitAnd(V a, V b) { return P##_and_##S(a, b); } \
    inline V bitOr(V a, V b) { return P##_or_##S(a, b); } \
    inline V bitXor(V a, V b) { return P##_xor_##S(a, b); } \
    inline V addSaturated8(V a, V b) { return P##_adds_epu8(a, b); } \
    inline V subSaturated8(V a, V b) { return P##_subs_epu8(a, b); } \
    inline V add32(V a, V b) { return P##_add_epi32(a, b); } \
    template <int bits> \
    inline V shiftLeft32(V v) { return P##_slli_epi32(v, bits); } \
    template <int bits> \
    inline V shiftRight32(V v) { return P##_srli_epi32(v, bits); } \
    inline V multiplyAddPairs16(V a, V b) { return P##_madd_epi16(a, b); } \
    inline V multiplyAddPairs8(V unsignedBytes, V signedBytes) \
    { \
        return P##_maddubs_epi16(unsignedBytes, signedBytes); \
    } \
    inline V multiplyRoundHigh16(V a, V b) { return P##_mulhrs_epi16(a, b); } \
    inline V interleaveLow8(V a, V b) { return P##_unpacklo_epi8(a, b); } \
    inline V interleaveHigh8(V a, V b) { return P##_unpackhi_epi8(a, b); } \
    inline V packSigned32(V a, V b) { return P##_packs_epi32(a, b); } \
    inline V packSigned16(V a, V b) { return P##_packs_epi16(a, b); } \
    inline V packUnsigned16(V a, V b) { return P##_packus_epi16(a, b); }
