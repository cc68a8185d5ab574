#include "arrays.h"

#include <algorithm>
#include <vector>

namespace {

// About this many bytes of rows per band.
constexpr std::ptrdiff_t bandBytes = 256 * 1024;

std::uint8_t* pixelAt(const PixelView& view, std::ptrdiff_t row, std::ptrdiff_t column)
{
    return view.data + row * view.rowStride + column * view.pixelStride;
}

// One row of the view into `to`, `channels` bytes a pixel (3, or 4 with alpha), red and blue swapped.
void readRow(const PixelView& view, std::ptrdiff_t row, std::ptrdiff_t channels, std::uint8_t* to)
{
    const std::ptrdiff_t c = view.channelStride;
    const std::uint8_t* from = pixelAt(view, row, 0);
    if (view.pixelStride == channels && c == 1) {
        for (std::ptrdiff_t x = 0; x < view.width; ++x, to += channels, from += channels) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            if (channels == 4)
                to[3] = from[3];
        }
        return;
    }
    for (std::ptrdiff_t x = 0; x < view.width; ++x, to += channels, from += view.pixelStride) {
        to[0] = from[2 * c];
        to[1] = from[c];
        to[2] = from[0];
        if (channels == 4)
            to[3] = from[3 * c];
    }
}

void writeRow(const std::uint8_t* from, std::ptrdiff_t channels, const PixelView& view, std::ptrdiff_t row)
{
    const std::ptrdiff_t c = view.channelStride;
    std::uint8_t* to = pixelAt(view, row, 0);
    if (view.pixelStride == channels && c == 1) {
        for (std::ptrdiff_t x = 0; x < view.width; ++x, to += channels, from += channels) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            if (channels == 4)
                to[3] = from[3];
        }
        return;
    }
    for (std::ptrdiff_t x = 0; x < view.width; ++x, to += view.pixelStride, from += channels) {
        to[0] = from[2];
        to[c] = from[1];
        to[2 * c] = from[0];
        if (channels == 4)
            to[3 * c] = from[3];
    }
}

} // namespace

void toneView(const PixelView& source, const PixelView& destination, const PreparedToning& toning)
{
    if (source.height == 0 || source.width == 0)
        return;
    const std::ptrdiff_t channels = source.channels;
    const std::ptrdiff_t rowBytes = channels * source.width;
    const std::ptrdiff_t bandRows = std::clamp<std::ptrdiff_t>(bandBytes / rowBytes, 1, source.height);
    std::vector<std::uint8_t> band(static_cast<std::size_t>(bandRows * rowBytes));
    const int width = static_cast<int>(source.width);
    for (std::ptrdiff_t first = 0; first < source.height; first += bandRows) {
        const std::ptrdiff_t rows = std::min(bandRows, source.height - first);
        for (std::ptrdiff_t r = 0; r < rows; ++r)
            readRow(source, first + r, channels, band.data() + r * rowBytes);
        for (std::ptrdiff_t r = 0; r < rows; ++r) {
            std::uint8_t* row = band.data() + r * rowBytes;
            if (channels == 4)
                toneRowBgra(row, width, toning);
            else
                toneRow(row, width, toning);
        }
        for (std::ptrdiff_t r = 0; r < rows; ++r)
            writeRow(band.data() + r * rowBytes, channels, destination, first + r);
    }
}

TBitmap bitmapFromView(const PixelView& source)
{
    TBitmap bitmap;
    bitmap.SetSize(static_cast<int>(source.width), static_cast<int>(source.height));
    for (int row = 0; row < bitmap.Height(); ++row)
        readRow(source, row, 3, bitmap.ScanLine(row));
    return bitmap;
}

void bitmapToView(const TBitmap& bitmap, const PixelView& destination)
{
    for (int row = 0; row < bitmap.Height(); ++row)
        writeRow(bitmap.ScanLine(row), 3, destination, row);
}
