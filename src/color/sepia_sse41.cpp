// The SSE4.1 row loop of the toning filter: the SSSE3 block, compiled for processors that also have
// SSE4.1 so that the compiler may use its blends and zero extensions where it finds them.
#include "sepia_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

#pragma GCC target("sse4.1")

#include "sepia_kernel.h"

void toneRowSse41(std::uint8_t* row, int width, const SepiaPattern& pattern) { toneRow128(row, width, pattern); }

#endif
