// The one place that maps a kernel level to the resampler's row kernels.
#include "stretchf_kernels.h"

namespace stretchf {

// The reference namesakes; the overloads are the 32-bit ones.
const RowKernels referenceRowKernels = {
    cubicWeights,
    enlargeRow,
    cubicRows,
    blendRows,
    static_cast<void (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, const std::int32_t*, const std::int32_t*,
                         std::int32_t, std::int32_t)>(reduceRow),
    static_cast<void (*)(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t*, std::int32_t*,
                         std::int32_t*)>(startRow),
    static_cast<void (*)(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t*, std::int32_t*,
                         std::int32_t*)>(accumulateRow),
    static_cast<void (*)(const std::int32_t*, const std::int32_t*, const std::int32_t*, std::uint8_t*, std::int32_t,
                         std::int32_t, std::int32_t)>(resolveRow),
};

const RowKernels& rowKernels(KernelLevel level)
{
    switch (level) {
#if defined(__x86_64__)
    case KernelLevel::Avx2: return avx2RowKernels;
    case KernelLevel::Sse41: return sse41RowKernels;
#endif
    default: return referenceRowKernels;
    }
}

} // namespace stretchf
