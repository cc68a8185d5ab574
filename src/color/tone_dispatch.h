// The toning row loops at a kernel level, and the level this family runs in this process.
#pragma once

#include "bitmap.h"
#include "kernel_level.h"
#include "tone_plan.h"

#include <cstdint>

// The level this family runs when asked for `requested`: the best it has at or below it that this
// build and processor can run (Reference at worst).
KernelLevel toneLevel(KernelLevel requested);

// toneLevel(activeKernelLevel()), resolved on the first call.
KernelLevel activeToneLevel();

// Tones the first 3 * width bytes of row, nothing after them, with the loop of toneLevel(level).
void toneRowAt(KernelLevel level, std::uint8_t* row, int width, const TonePlan& plan);

// Tones rows firstRow .. firstRow + rowCount - 1 of a 24-bit bitmap; the rows must exist.
void toneRowsAt(KernelLevel level, TBitmap& bitmap, const TonePlan& plan, int firstRow, int rowCount);
