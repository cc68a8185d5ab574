// The SSE4.1 row loops of the toning filter: the SSSE3 body, compiled for processors that also have
// SSE4.1 so that the compiler may use its blends and zero extensions where it finds them.
#include "tone_levels.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC target("sse4.1")
#endif

#include "tone_vec128.h"
#include "tone_kernel.h"

const ToneRowLoops toneLoopsSse41 = {toneRow<3, __m128i>, toneRow<4, __m128i>};

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
