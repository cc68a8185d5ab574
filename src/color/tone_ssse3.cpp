// The SSSE3 row loop of the toning filter.
#include "tone_levels.h"

#if defined(__x86_64__)

#include <cstring>
#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

#include "tone_kernel.h"

const ToneRowLoops toneLoopsSsse3 = {toneRow128};

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
