// The SSE4.1 row loop of the toning filter: the SSSE3 block, compiled for processors that also have
// SSE4.1 so that the compiler may use its blends and zero extensions where it finds them.
#include "sepia_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC target("sse4.1")
#endif

#include "sepia_kernel.h"

void toneRowSse41(std::uint8_t* row, int width, const SepiaPattern& pattern) { toneRow128(row, width, pattern); }

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
