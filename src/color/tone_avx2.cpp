// The AVX2 row loops of the toning filter: the same body on two 16-pixel blocks side by side, one per
// 128-bit half.
#include "tone_levels.h"

#if defined(__x86_64__)

#include "kernel_target.h"

#include <immintrin.h>

TOMAREL_TARGET_BEGIN("avx2")

#include "tone_vec128.h"
#include "tone_vec256.h"
#include "tone_kernel.h"

const ToneRowLoops toneLoopsAvx2 = {toneRow<3, __m256i>, toneRow<4, __m256i>};

TOMAREL_TARGET_END

#endif
