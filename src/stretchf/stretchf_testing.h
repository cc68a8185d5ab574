// Test hook of the resampler: makes one of its table allocations fail, to reach the out-of-memory path.
#pragma once

namespace stretchf::testing {

// After afterCount more table allocations on this thread succeed, the next one throws std::bad_alloc;
// later ones succeed again. A negative count cancels a pending failure.
void FailAllocations(int afterCount);

} // namespace stretchf::testing
