#include "arrays.h"

#include "color.h"

#include <algorithm>
#include <cstring>

namespace {

// About this many bytes of 24-bit rows per band.
constexpr std::ptrdiff_t bandBytes = 256 * 1024;

const std::uint8_t* pixelAt(const PixelView& view, std::ptrdiff_t row, std::ptrdiff_t column)
{
    return view.data + row * view.rowStride + column * view.pixelStride;
}

std::uint8_t* pixelAt(PixelView& view, std::ptrdiff_t row, std::ptrdiff_t column)
{
    return view.data + row * view.rowStride + column * view.pixelStride;
}

// Rows first .. first + bitmap.Height() - 1 of the view into the bitmap's rows, red-green-blue to
// blue-green-red.
void readRows(const PixelView& view, std::ptrdiff_t first, TBitmap& bitmap)
{
    const std::ptrdiff_t c = view.channelStride;
    for (int row = 0; row < bitmap.Height(); ++row) {
        std::uint8_t* to = bitmap.ScanLine(row);
        const std::uint8_t* from = pixelAt(view, first + row, 0);
        if (view.pixelStride == 3 && c == 1) {
            for (std::ptrdiff_t x = 0; x < view.width; ++x, to += 3, from += 3) {
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
            }
            continue;
        }
        for (std::ptrdiff_t x = 0; x < view.width; ++x, to += 3, from += view.pixelStride) {
            to[0] = from[2 * c];
            to[1] = from[c];
            to[2] = from[0];
        }
    }
}

void writeRows(const TBitmap& bitmap, PixelView view, std::ptrdiff_t first)
{
    const std::ptrdiff_t c = view.channelStride;
    for (int row = 0; row < bitmap.Height(); ++row) {
        const std::uint8_t* from = bitmap.ScanLine(row);
        std::uint8_t* to = pixelAt(view, first + row, 0);
        if (view.pixelStride == 3 && c == 1) {
            for (std::ptrdiff_t x = 0; x < view.width; ++x, to += 3, from += 3) {
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
            }
            continue;
        }
        for (std::ptrdiff_t x = 0; x < view.width; ++x, to += view.pixelStride, from += 3) {
            to[0] = from[2];
            to[c] = from[1];
            to[2 * c] = from[0];
        }
    }
}

void copyAlpha(const PixelView& source, PixelView destination)
{
    const std::ptrdiff_t from = 3 * source.channelStride;
    const std::ptrdiff_t to = 3 * destination.channelStride;
    for (std::ptrdiff_t row = 0; row < source.height; ++row)
        for (std::ptrdiff_t x = 0; x < source.width; ++x)
            pixelAt(destination, row, x)[to] = pixelAt(source, row, x)[from];
}

void toneBand(TBitmap& band, TBitmap& original, const ArrayToning& toning)
{
    if (toning.strength < 100)
        original = band;
    if (toning.split)
        applySplitReference(band, *toning.split);
    else
        ApplySepia(band, toning.tint.u, toning.tint.v);
    if (toning.strength < 100)
        blendStrengthReference(original, band, toning.strength);
}

} // namespace

void toneView(const PixelView& source, const PixelView& destination, const ArrayToning& toning)
{
    if (source.height == 0 || source.width == 0)
        return;
    const bool inPlace = source.data == destination.data && source.rowStride == destination.rowStride &&
                         source.pixelStride == destination.pixelStride &&
                         source.channelStride == destination.channelStride;
    const std::ptrdiff_t bandRows = std::clamp<std::ptrdiff_t>(bandBytes / (3 * source.width), 1, source.height);
    TBitmap band;
    TBitmap original;
    for (std::ptrdiff_t first = 0; first < source.height; first += bandRows) {
        const std::ptrdiff_t rows = std::min(bandRows, source.height - first);
        band.SetSize(static_cast<int>(source.width), static_cast<int>(rows));
        readRows(source, first, band);
        toneBand(band, original, toning);
        writeRows(band, destination, first);
    }
    if (source.channels == 4 && !inPlace)
        copyAlpha(source, destination);
}

TBitmap bitmapFromView(const PixelView& source)
{
    TBitmap bitmap;
    bitmap.SetSize(static_cast<int>(source.width), static_cast<int>(source.height));
    if (!bitmap.Empty())
        readRows(source, 0, bitmap);
    return bitmap;
}

void bitmapToView(const TBitmap& bitmap, const PixelView& destination)
{
    if (!bitmap.Empty())
        writeRows(bitmap, destination, 0);
}
