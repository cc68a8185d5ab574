// The SSSE3 row loops of the toning filter.
#include "tone_levels.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

#include "tone_vec128.h"
#include "tone_kernel.h"

const ToneRowLoops toneLoopsSsse3 = {toneRow<3, __m128i>, toneRow<4, __m128i>};

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
