// The SSE4.1 row loops of the toning filter: the SSSE3 body, compiled for processors that also have
// SSE4.1 so that the compiler may use its blends and zero extensions where it finds them.
#include "tone_levels.h"

#if defined(__x86_64__)

#include "kernel_target.h"

#include <immintrin.h>

TOMAREL_TARGET_BEGIN("sse4.1")

#include "tone_vec128.h"
#include "tone_kernel.h"

const ToneRowLoops toneLoopsSse41 = {toneRow<3, __m128i>, toneRow<4, __m128i>};

TOMAREL_TARGET_END

#endif
