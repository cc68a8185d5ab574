// The toning row loops at a kernel level, and the level this family runs in this process.
#pragma once

#include "kernel_level.h"
#include "tone_levels.h"

// The level this family runs when asked for `requested`: the best it has at or below it that this
// build and processor can run (Reference at worst).
KernelLevel toneLevel(KernelLevel requested);

// toneLevel(activeKernelLevel()), resolved on the first call.
KernelLevel activeToneLevel();

// The row loops of toneLevel(level).
const ToneRowLoops& toneLoopsAt(KernelLevel level);
