// The SSSE3 row loops of the toning filter.
#include "tone_levels.h"

#if defined(__x86_64__)

#include "kernel_target.h"

#include <immintrin.h>

TOMAREL_TARGET_BEGIN("ssse3")

#include "tone_vec128.h"
#include "tone_kernel.h"

const ToneRowLoops toneLoopsSsse3 = {toneRow<3, __m128i>, toneRow<4, __m128i>};

TOMAREL_TARGET_END

#endif
