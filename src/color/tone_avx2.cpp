// The AVX2 row loops of the toning filter: the same body on two 16-pixel blocks side by side, one per
// 128-bit half.
#include "tone_levels.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "tone_vec128.h"
#include "tone_vec256.h"
#include "tone_kernel.h"

const ToneRowLoops toneLoopsAvx2 = {toneRow<3, __m256i>, toneRow<4, __m256i>};

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
