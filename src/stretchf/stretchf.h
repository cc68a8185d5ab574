// stretchf: resizes a bitmap one axis at a time, cubic when enlarging, area-averaged when reducing.
#pragma once

#include "bitmap.h"

#include <cstdint>

// Progress of a whole resize in percent (0..100); a plain function, nullptr reports nothing.
using TProgressProc = void (*)(std::int32_t percent);

// Resizes bitmap in place to width x height, the width first. A null or empty bitmap is left alone.
void StretchBitmap(TBitmap* bitmap, std::int32_t width, std::int32_t height, TProgressProc progress = nullptr);
