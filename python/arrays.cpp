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

// Copies `width` pixels of `channels` bytes (3, or 4 with alpha) with red and blue swapped (the arrays'
// red-green-blue order against the kernels' blue-green-red), each side with its own steps from pixel
// to pixel and from channel to channel.
void copySwapped(const std::uint8_t* in, std::ptrdiff_t inPixel, std::ptrdiff_t inChannel, std::uint8_t* out,
                 std::ptrdiff_t outPixel, std::ptrdiff_t outChannel, std::ptrdiff_t width, std::ptrdiff_t channels)
{
    if (inChannel == 1 && outChannel == 1 && inPixel == channels && outPixel == channels) {
        for (std::ptrdiff_t x = 0; x < width; ++x, in += channels, out += channels) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (channels == 4)
                out[3] = in[3];
        }
        return;
    }
    for (std::ptrdiff_t x = 0; x < width; ++x, in += inPixel, out += outPixel) {
        out[0] = in[2 * inChannel];
        out[outChannel] = in[inChannel];
        out[2 * outChannel] = in[0];
        if (channels == 4)
            out[3 * outChannel] = in[3 * inChannel];
    }
}

// One row of the view into `to`, `channels` bytes a pixel, red and blue swapped.
void readRow(const PixelView& view, std::ptrdiff_t row, std::ptrdiff_t channels, std::uint8_t* to)
{
    copySwapped(pixelAt(view, row, 0), view.pixelStride, view.channelStride, to, channels, 1, view.width, channels);
}

// `channels` bytes a pixel from `from` into one row of the view, red and blue swapped.
void writeRow(const std::uint8_t* from, std::ptrdiff_t channels, const PixelView& view, std::ptrdiff_t row)
{
    copySwapped(from, channels, 1, pixelAt(view, row, 0), view.pixelStride, view.channelStride, view.width, channels);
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
