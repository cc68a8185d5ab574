// The SSE4.1 row loop of the toning filter: the SSSE3 block, compiled for processors that also have
// SSE4.1 so that the compiler may use its blends and zero extensions where it finds them.
#include "tone_levels.h"

#if defined(__x86_64__)

#include <cstring>
#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC target("sse4.1")
#endif

#include "tone_kernel.h"

const ToneRowLoops toneLoopsSse41 = {toneRow128};

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
