#include "tone_plan.h"

#include <algorithm>

namespace {

std::uint8_t channel(TBGR bgr, int c) { return c == 0 ? bgr.B : c == 1 ? bgr.G : bgr.R; }

// The d with clamp(i + d) = entry i of channel c for every i, if there is one.
bool channelOffset(const ToneTable& table, int c, std::int32_t& offset)
{
    // An entry strictly inside 0..255 is unclamped and gives d; a table without one is all 0 or all 255.
    std::int32_t d = channel(table[0], c) == 0 ? -255 : 255;
    for (int i = 0; i < 256; ++i) {
        const int value = channel(table[static_cast<std::size_t>(i)], c);
        if (value > 0 && value < 255) {
            d = value - i;
            break;
        }
    }
    for (int i = 0; i < 256; ++i)
        if (channel(table[static_cast<std::size_t>(i)], c) != std::clamp(i + d, 0, 255))
            return false;
    offset = d;
    return true;
}

} // namespace

bool toneOffsets(const ToneTable& table, ToneOffsets& offsets)
{
    ToneOffsets found;
    if (!channelOffset(table, 0, found.B) || !channelOffset(table, 1, found.G) || !channelOffset(table, 2, found.R))
        return false;
    offsets = found;
    return true;
}

TonePlan tonePlan(const ToneTable& table)
{
    TonePlan plan;
    plan.table = table;
    plan.hasOffsets = toneOffsets(table, plan.offsets);
    if (plan.hasOffsets) {
        const std::int32_t d[3] = {plan.offsets.B, plan.offsets.G, plan.offsets.R};
        for (int j = 0; j < 48; ++j) {
            plan.add[j] = static_cast<std::uint8_t>(std::max(d[j % 3], 0));
            plan.sub[j] = static_cast<std::uint8_t>(std::max(-d[j % 3], 0));
        }
    }
    return plan;
}
