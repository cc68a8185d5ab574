/*
 * Turns a tone table and a blend weight into the plan that the row loops read. tonePlan first
 * tests whether each channel is just the luma plus a clamped constant; if so it spreads those
 * offsets into byte patterns. The table words and weight pairs are filled in either way, so a loop
 * can gather when there are no offsets.
 */
#include "tone_plan.h"

#include <algorithm>
#include <stdexcept>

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
    // One entry only suggests d; all 256 must agree, or saturating arithmetic would give other
    // bytes than the table.
    for (int i = 0; i < 256; ++i)
        if (channel(table[static_cast<std::size_t>(i)], c) != std::clamp(i + d, 0, 255))
            return false;
    offset = d;
    return true;
}

std::uint8_t positive(std::int32_t d) { return static_cast<std::uint8_t>(std::max(d, 0)); }

} // namespace

bool toneOffsets(const ToneTable& table, ToneOffsets& offsets)
{
    // Collected apart, so that a failure in a later channel leaves the caller's offsets untouched.
    ToneOffsets found;
    if (!channelOffset(table, 0, found.B) || !channelOffset(table, 1, found.G) || !channelOffset(table, 2, found.R))
        return false;
    offsets = found;
    return true;
}

TonePlan tonePlan(const ToneTable& table, int weight)
{
    if (weight < 0 || weight > 256)
        throw std::invalid_argument("tone weight outside 0..256");
    TonePlan plan;
    plan.table = table;
    plan.weight = weight;

    plan.hasOffsets = toneOffsets(table, plan.offsets);
    if (plan.hasOffsets) {
        const std::int32_t d[4] = {plan.offsets.B, plan.offsets.G, plan.offsets.R, 0};
        for (int j = 0; j < 48; ++j) {
            plan.add[j] = positive(d[j % 3]);
            plan.sub[j] = positive(-d[j % 3]);
        }
        for (int j = 0; j < 16; ++j) {
            plan.add4[j] = positive(d[j % 4]);
            plan.sub4[j] = positive(-d[j % 4]);
        }
    }

    for (std::size_t i = 0; i < 256; ++i)
        plan.words[i] = std::uint32_t{table[i].B} | std::uint32_t{table[i].G} << 8 | std::uint32_t{table[i].R} << 16;

    // Weight 100 gives the pairs (156, 100) and (78, 50). At weight 256 the blend bytes wrap to 0,
    // and an odd weight loses its half in halfBlend; the kernel mixes with neither in those cases.
    for (int j = 0; j < 16; j += 2) {
        plan.blend[j] = static_cast<std::uint8_t>(256 - weight);
        plan.blend[j + 1] = static_cast<std::uint8_t>(weight);
        plan.halfBlend[j] = static_cast<std::uint8_t>(128 - weight / 2);
        plan.halfBlend[j + 1] = static_cast<std::uint8_t>(weight / 2);
    }
    return plan;
}
