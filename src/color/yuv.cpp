#include "yuv.h"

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
