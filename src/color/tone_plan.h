// What the toning row loops of every level read: one tone table and one strength, in the forms the
// vector loops use.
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
    // Each channel of a result is (orig * (256 - weight) + entry * weight + 128) >> 8, orig being the
    // pixel's own value: 256 copies the table entry, 0 leaves the pixel as it is.
    int weight = 256;

    // With offsets the vector loops add them with saturation instead of looking the table up: byte j of
    // a 16-pixel block (48 bytes) gets add[j] added and then sub[j] taken away, and byte j of a 4-pixel
    // block of blue, green, red, alpha gets add4[j] and sub4[j] (zero for alpha).
    bool hasOffsets = false;
    ToneOffsets offsets;
    alignas(16) std::uint8_t add[48]{};
    alignas(16) std::uint8_t sub[48]{};
    alignas(16) std::uint8_t add4[16]{};
    alignas(16) std::uint8_t sub4[16]{};

    // Any table, for gathers: entry i as the word 0x00RRGGBB.
    alignas(32) std::uint32_t words[256]{};

    // The weights as the byte pairs (256 - weight, weight), for a weight of 1..255, and for an even
    // weight of 2..254 also as (128 - weight / 2, weight / 2).
    alignas(16) std::uint8_t blend[16]{};
    alignas(16) std::uint8_t halfBlend[16]{};
};

// The plan of a table at a weight of 0..256; std::invalid_argument for any other weight.
TonePlan tonePlan(const ToneTable& table, int weight = 256);
