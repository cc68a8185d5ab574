// The plain toning loops, which define what every level gives.
#include "tone_levels.h"

#include <cstring>

namespace {

std::uint8_t mix(std::uint8_t orig, std::uint8_t toned, int weight)
{
    return static_cast<std::uint8_t>((orig * (256 - weight) + toned * weight + 128) >> 8);
}

// Pixels of `size` bytes, blue, green and red first; any byte after those three is left alone.
template <int size>
void toneRow(std::uint8_t* row, int width, const TonePlan& plan)
{
    const int weight = plan.weight;
    if (weight == 0)
        return;
    std::uint8_t* pixel = row;
    for (int x = 0; x < width; ++x, pixel += size) {
        const TBGR& tone = plan.table[RGBToY(TBGR{pixel[0], pixel[1], pixel[2]})];
        if (weight == 256) {
            std::memcpy(pixel, &tone, sizeof tone);
        } else {
            pixel[0] = mix(pixel[0], tone.B, weight);
            pixel[1] = mix(pixel[1], tone.G, weight);
            pixel[2] = mix(pixel[2], tone.R, weight);
        }
    }
}

} // namespace

const ToneRowLoops toneLoopsReference = {toneRow<3>, toneRow<4>};
