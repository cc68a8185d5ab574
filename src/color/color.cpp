#include "color.h"
#include "sepia_fast.h"

#include <array>
#include <cstring>

namespace {

constexpr std::int32_t one = 1 << 21;

// Every term of YUVToRGB stays inside signed 32 bits.
static_assert(255LL * one + 2940207LL * 255 < INT32_MAX);
static_assert(-373827830LL > INT32_MIN);
static_assert(255LL * one + 284016801LL < INT32_MAX);
static_assert(-721706LL * 255 - 1497652LL * 255 + 284016801LL > INT32_MIN);
static_assert(255LL * one + 3716153LL * 255 - 472760975LL < INT32_MAX);

// Division by 2^21 truncating toward zero, then a clamp to a byte.
std::uint8_t toByte(std::int32_t scaled)
{
    if (scaled < 0)
        scaled += one - 1;
    const std::int32_t value = scaled >> 21;
    if (value < 0)
        return 0;
    if (value > 255)
        return 255;
    return static_cast<std::uint8_t>(value);
}

} // namespace

TBGR YUVToRGB(TYUV yuv)
{
    const std::int32_t y = yuv.Y * one;
    const std::int32_t u = yuv.U;
    const std::int32_t v = yuv.V;
    const std::int32_t r = y + 2940207 * v - 373827830;
    const std::int32_t g = y - 721706 * u - 1497652 * v + 284016801;
    const std::int32_t b = y + 3716153 * u - 472760975;
    return TBGR{toByte(b), toByte(g), toByte(r)};
}

void ApplySepiaReference(TBitmap& bitmap, std::uint8_t U, std::uint8_t V)
{
    std::array<TBGR, 256> table;
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = YUVToRGB(TYUV{static_cast<std::uint8_t>(i), U, V});

    const int width = bitmap.Width();
    const int height = bitmap.Height();
    for (int r = 0; r < height; ++r) {
        std::uint8_t* pixel = bitmap.ScanLine(r);
        for (int x = 0; x < width; ++x, pixel += 3) {
            const TBGR& tone = table[RGBToY(TBGR{pixel[0], pixel[1], pixel[2]})];
            std::memcpy(pixel, &tone, sizeof tone);
        }
    }
}

void ApplySepia(TBitmap& bitmap, std::uint8_t U, std::uint8_t V)
{
    // A picture of zero columns has nothing to tone, however many (possibly millions of) rows it has.
    if (bitmap.Width() == 0)
        return;
    applySepiaAt(sepiaDispatchLevel(), bitmap, U, V);
}
