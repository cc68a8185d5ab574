#include "tonerows.h"

#include <cstring>

namespace workflow {

namespace {

// The vector row loops of the toning filter, at the level ApplySepia itself runs.
using RowKernel = void (*)(std::uint8_t* row, int width, const SepiaPattern& pattern);

RowKernel dispatchedKernel()
{
    switch (sepiaDispatchLevel()) {
#if defined(__x86_64__) || defined(__i386__)
    case SepiaLevel::Ssse3: return toneRowSsse3;
    case SepiaLevel::Sse41: return toneRowSse41;
    case SepiaLevel::Avx2: return toneRowAvx2;
#endif
    default: return nullptr;
    }
}

} // namespace

RowToner::RowToner(Tint tint) : m_kernel(dispatchedKernel())
{
    if (m_kernel != nullptr) {
        m_pattern = sepiaPattern(sepiaOffsets(tint.u, tint.v));
        return;
    }
    for (int i = 0; i < 256; ++i)
        m_table[static_cast<std::size_t>(i)] = YUVToRGB(TYUV{static_cast<std::uint8_t>(i), tint.u, tint.v});
}

void RowToner::tone(std::uint8_t* first, std::ptrdiff_t step, int rows, int width) const
{
    if (width <= 0)
        return;
    for (int r = 0; r < rows; ++r) {
        std::uint8_t* row = first + r * step;
        if (m_kernel != nullptr) {
            m_kernel(row, width, m_pattern);
            continue;
        }
        std::uint8_t* pixel = row;
        for (int x = 0; x < width; ++x, pixel += 3) {
            const TBGR& tone = m_table[RGBToY(TBGR{pixel[0], pixel[1], pixel[2]})];
            std::memcpy(pixel, &tone, sizeof tone);
        }
    }
}

} // namespace workflow
