// Placeholder until the BMP reader and writer land.
#include "bitmap.h"
#include "errors.h"

void TBitmap::LoadFromFile(const std::string& path) { throw FileOpenError(path); }
void TBitmap::LoadFromMemory(std::span<const std::uint8_t>) { throw InvalidBitmap(); }
void TBitmap::SaveToFile(const std::string& path) const { throw FileCreateError(path); }
std::vector<std::uint8_t> TBitmap::SaveToMemory() const { return {}; }
void TBitmap::SetPixelFormat(TPixelFormat format)
{
    // Asking for the format already held succeeds and leaves raster, palette and masks untouched;
    // any other format throws before anything in the bitmap has changed.
    if (format == FPixelFormat)
        return;
    throw InvalidBitmap();
}
