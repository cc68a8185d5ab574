// The toning row loops of each kernel level: the reference that defines the bytes, and the vector
// levels that give the same bytes. tone_dispatch chooses among them.
#pragma once

#include "tone_plan.h"

#include <cstdint>

// Each loop tones the first width pixels of row and touches no byte after them.
struct ToneRowLoops {
    // Pixels of 3 bytes: blue, green, red.
    void (*bgr)(std::uint8_t* row, int width, const TonePlan& plan);
    // Pixels of 4 bytes: blue, green, red and a fourth (alpha) byte, which is kept as it is.
    void (*bgra)(std::uint8_t* row, int width, const TonePlan& plan);
};

// One pixel after another: one luma and one table entry each.
extern const ToneRowLoops toneLoopsReference;

#if defined(__x86_64__)
extern const ToneRowLoops toneLoopsSsse3;
extern const ToneRowLoops toneLoopsSse41;
extern const ToneRowLoops toneLoopsAvx2;
#endif
