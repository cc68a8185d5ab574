// The resampler's row kernels compiled for SSE4.1: one pixel, one segment or four bytes per vector.
#include "stretchf_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Everything below is compiled for this level only (clang spells the same thing differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC target("sse4.1")
#endif

#include "stretchf_kernel.h"

const stretchf::RowKernels stretchf::sse41RowKernels = rowKernelsOf<Lanes<1>>;

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
