// The toning row loops of each kernel level: the reference that defines the bytes, and the vector
// levels that must give the same bytes. tone_dispatch chooses among them.
#pragma once

#include "tone_plan.h"

#include <cstdint>

struct ToneRowLoops {
    // Tones the first 3 * width bytes of row, nothing after them.
    void (*bgr)(std::uint8_t* row, int width, const TonePlan& plan);
};

// One pixel after another: one luma and one table copy each. It serves any table, on any processor.
extern const ToneRowLoops toneLoopsReference;

// The vector levels read only tables with offsets (TonePlan::hasOffsets).
#if defined(__x86_64__)
extern const ToneRowLoops toneLoopsSsse3;
extern const ToneRowLoops toneLoopsSse41;
extern const ToneRowLoops toneLoopsAvx2;
#endif
