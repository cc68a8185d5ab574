// The plain toning loops, which define what every level gives.
#include "tone_levels.h"

#include <cstring>

namespace {

void toneRow(std::uint8_t* row, int width, const TonePlan& plan)
{
    std::uint8_t* pixel = row;
    for (int x = 0; x < width; ++x, pixel += 3) {
        const TBGR& tone = plan.table[RGBToY(TBGR{pixel[0], pixel[1], pixel[2]})];
        std::memcpy(pixel, &tone, sizeof tone);
    }
}

} // namespace

const ToneRowLoops toneLoopsReference = {toneRow};
