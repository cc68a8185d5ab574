// Placeholder until the resampler lands.
#include "stretchf.h"

void StretchBitmap(TBitmap*, std::int32_t, std::int32_t, TProgressProc) {}
