// What the toning row loops of every level read: one tone table, with the forms the vector loops use.
#pragma once

#include "tone_table.h"

#include <cstdint>

// Per-channel offsets d of a table whose entry i is clamp(i + d) in every channel, as the table of
// every single chroma pair is; each d lies within -255..255.
struct ToneOffsets {
    std::int32_t B = 0, G = 0, R = 0;
    friend bool operator==(const ToneOffsets&, const ToneOffsets&) = default;
};
// False when the table has no such offsets.
[[nodiscard]] bool toneOffsets(const ToneTable& table, ToneOffsets& offsets);

struct TonePlan {
    ToneTable table{};
    // With offsets, the vector loops add them with saturation instead of looking the table up:
    // byte j of a 16-pixel block (48 bytes) gets add[j] added and then sub[j] taken away.
    bool hasOffsets = false;
    ToneOffsets offsets;
    alignas(16) std::uint8_t add[48]{};
    alignas(16) std::uint8_t sub[48]{};
};
TonePlan tonePlan(const ToneTable& table);
