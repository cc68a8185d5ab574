// Out of memory in the resampler for tests that reach it through the workflow or the window.
#pragma once

#include "stretchf.h"

#include <cstddef>
#include <new>

namespace stretchf::testing {

inline thread_local int tablesBeforeFailure = -1;

inline void failCountedTable(std::size_t)
{
    if (tablesBeforeFailure >= 0 && tablesBeforeFailure-- == 0)
        throw std::bad_alloc();
}

// After afterCount more table allocations on this thread succeed, the next one throws std::bad_alloc;
// later ones succeed again. A negative count cancels a pending failure.
inline void FailAllocations(int afterCount)
{
    tablesBeforeFailure = afterCount;
    setThreadTableHook(afterCount >= 0 ? failCountedTable : nullptr);
}

} // namespace stretchf::testing
