#include "tonerows.h"

#include "color.h"
#include "sepia_fast.h"

#include <array>
#include <cstring>

namespace workflow {

struct RowToner::Kernel {
    void (*row)(std::uint8_t* row, int width, const SepiaPattern& pattern) = nullptr; // nullptr: the table
    SepiaPattern pattern{};
    std::array<TBGR, 256> table{};
};

RowToner::RowToner(Tint tint, bool plain)
{
    auto kernel = std::make_unique<Kernel>();
    switch (plain ? SepiaLevel::Reference : sepiaDispatchLevel()) {
#if defined(__x86_64__) || defined(__i386__)
    case SepiaLevel::Ssse3: kernel->row = toneRowSsse3; break;
    case SepiaLevel::Sse41: kernel->row = toneRowSse41; break;
    case SepiaLevel::Avx2: kernel->row = toneRowAvx2; break;
#endif
    default: break;
    }
    if (kernel->row != nullptr)
        kernel->pattern = sepiaPattern(sepiaOffsets(tint.u, tint.v));
    else
        for (int i = 0; i < 256; ++i)
            kernel->table[static_cast<std::size_t>(i)] = YUVToRGB(TYUV{static_cast<std::uint8_t>(i), tint.u, tint.v});
    m_kernel = std::move(kernel);
}

RowToner::~RowToner() = default;

void RowToner::tone(std::uint8_t* first, std::ptrdiff_t step, int rows, int width) const
{
    if (width <= 0)
        return;
    const Kernel& kernel = *m_kernel;
    for (int r = 0; r < rows; ++r) {
        std::uint8_t* row = first + r * step;
        if (kernel.row != nullptr) {
            kernel.row(row, width, kernel.pattern);
            continue;
        }
        std::uint8_t* pixel = row;
        for (int x = 0; x < width; ++x, pixel += 3) {
            const TBGR& toned = kernel.table[RGBToY(TBGR{pixel[0], pixel[1], pixel[2]})];
            std::memcpy(pixel, &toned, sizeof toned);
        }
    }
}

} // namespace workflow
