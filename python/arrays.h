// Pictures held in NumPy arrays: RGB or RGBA bytes at any strides, carried into 24-bit bitmaps for the
// cores and back. Plain C++: the module checks the arrays and holds or releases the interpreter.
#pragma once

#include "bitmap.h"
#include "toning.h"

#include <cstddef>
#include <cstdint>

// Pixel (row, column) has its red byte at data + row * rowStride + column * pixelStride, green and blue
// one and two channelStride further, alpha (channels == 4) three. Strides may be negative.
struct PixelView {
    std::uint8_t* data = nullptr;
    std::ptrdiff_t height = 0;
    std::ptrdiff_t width = 0;
    std::ptrdiff_t channels = 3;
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t pixelStride = 0;
    std::ptrdiff_t channelStride = 0;
};

// Tones source into destination, of the same height, width and channels; alpha is copied. The two
// may be the same view (toning in place) but must not overlap otherwise. Runs on the calling thread,
// a band of rows at a time in blue-green-red order for the colour unit's row kernels, so that the
// rows stay in the cache between the copies and the kernel.
void toneView(const PixelView& source, const PixelView& destination, const PreparedToning& toning);

// The whole view as a 24-bit bitmap, and a 24-bit bitmap of the view's size into the view.
TBitmap bitmapFromView(const PixelView& source);
void bitmapToView(const TBitmap& bitmap, const PixelView& destination);
