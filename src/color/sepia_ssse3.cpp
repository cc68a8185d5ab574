// The SSSE3 row loop of the toning filter.
#include "sepia_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

#include "sepia_kernel.h"

void toneRowSsse3(std::uint8_t* row, int width, const SepiaPattern& pattern) { toneRow128(row, width, pattern); }

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
