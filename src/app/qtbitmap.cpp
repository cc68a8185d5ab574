#include "qtbitmap.h"

#include <cstring>

QImage toQImage(const TBitmap& bitmap)
{
    if (bitmap.Empty() || bitmap.PixelFormat() != pf24bit)
        return {};
    // Format_BGR888 has the raster's byte order, so each row is copied as it stands.
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_BGR888);
    if (image.isNull())
        return {};
    const auto rowBytes = static_cast<std::size_t>(bitmap.Width()) * 3;
    for (int row = 0; row < bitmap.Height(); ++row)
        std::memcpy(image.scanLine(row), bitmap.ScanLine(row), rowBytes);
    return image;
}
