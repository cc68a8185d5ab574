// The SSSE3 row loop of the toning filter.
#include "sepia_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

#pragma GCC target("ssse3")

#include "sepia_kernel.h"

void toneRowSsse3(std::uint8_t* row, int width, const SepiaPattern& pattern) { toneRow128(row, width, pattern); }

#endif
