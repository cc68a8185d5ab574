// The one bridge between TBitmap and Qt's images.
#pragma once

#include "bitmap.h"

#include <QImage>

// A copy of a 24-bit bitmap as a QImage in blue, green, red byte order; a null image when empty.
QImage toQImage(const TBitmap& bitmap);
