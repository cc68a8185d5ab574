// The resampler's row kernels compiled for AVX2: two pixels or segments per step, one in each
// 128-bit half, or eight bytes per vector.
#include "stretchf_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "stretchf_kernel.h"

const stretchf::RowKernels stretchf::avx2RowKernels = rowKernelsOf<Lanes<2>>;

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
