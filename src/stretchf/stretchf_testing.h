// Test hooks of the resampler: a failing table allocation, and the kernel level the passes use.
#pragma once

#include "stretchf_fast.h"

namespace stretchf::testing {

// After afterCount more table allocations on this thread succeed, the next one throws std::bad_alloc;
// later ones succeed again. A negative count cancels a pending failure.
void FailAllocations(int afterCount);

// The passes on this thread run the kernels of `level` (which must be supported) until
// UseDispatchedLevel() gives them back the level the processor was given.
void UseLevel(Level level);
void UseDispatchedLevel();

} // namespace stretchf::testing
