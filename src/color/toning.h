// Toning of whole pictures, row ranges and row buffers: one tint or a split of two, at a strength.
#pragma once

#include "bitmap.h"
#include "kernel_level.h"
#include "tone_plan.h"
#include "tone_table.h"

#include <cstdint>
#include <optional>

struct Toning {
    Tint tint;                      // the one pair, unless there is a split
    std::optional<SplitTone> split; // replaces the tint
    int strength = 100;             // percent: 0 leaves the picture as it is, 100 tones it fully
    friend bool operator==(const Toning&, const Toning&) = default;
};

// The blend weight of a strength: (256 * strength + 50) div 100. Throws std::invalid_argument for a
// strength outside 0..100.
int strengthWeight(int strength);

// The table of the split when there is one, else of the tint; strength plays no part in it.
ToneTable toneTable(const Toning& toning);

// A toning with its table built and checked once, for any number of rows, bitmaps and threads.
// Each channel of a result is (orig * (256 - a) + entry * a + 128) >> 8, where orig is the pixel's own
// value, entry the table's for its luma and a = strengthWeight(strength).
class PreparedToning {
public:
    explicit PreparedToning(const Toning& toning); // throws as strengthWeight does
    const TonePlan& plan() const { return m_plan; }

private:
    TonePlan m_plan;
};

// Tones a 24-bit bitmap, or a 32-bit one of blue, green, red and alpha bytes whose alpha is kept.
// Throws std::invalid_argument for any other pixel format (unless the bitmap is empty), and as
// strengthWeight does.
void ApplyToning(TBitmap& bitmap, const Toning& toning);

// Rows firstRow .. firstRow + rowCount - 1 (top row 0) only, as ApplyToning tones them; rows
// outside the bitmap are a std::out_of_range. Different threads may tone different rows at once.
void applyToningRows(TBitmap& bitmap, const PreparedToning& toning, int firstRow, int rowCount);

// The first width pixels of a buffer, of 3 bytes (blue, green, red) or of 4 (and alpha, kept); no
// byte after them is read or written.
void toneRow(std::uint8_t* bgr, int width, const PreparedToning& toning);
void toneRowBgra(std::uint8_t* bgra, int width, const PreparedToning& toning);

// applyToningRows with the loops of one kernel level (the best this family has at or below it),
// for tests and benchmarks that compare levels in one process.
void applyToningRowsAt(KernelLevel level, TBitmap& bitmap, const PreparedToning& toning, int firstRow,
                       int rowCount);
