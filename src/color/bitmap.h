// TBitmap: the raster every picture of the program lives in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The pixel formats in their traditional order: pf24bit is the seventh value (6).
enum TPixelFormat : std::uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
static_assert(pf24bit == 6);

// One colour-table entry as stored in a BMP file.
struct TRGBQuad {
    std::uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
static_assert(sizeof(TRGBQuad) == 4);

// Channel masks of a 16- or 32-bit raster (pixels stored little-endian).
struct BitMasks {
    std::uint32_t red = 0, green = 0, blue = 0;
    friend bool operator==(const BitMasks&, const BitMasks&) = default;
};

// Bits per pixel of a format's raster; pfDevice and pfCustom hold no raster of their own.
int bitsPerPixel(TPixelFormat format);

// Bytes of one raster row: bits rounded up to whole 32-bit words, as in a BMP file.
std::size_t rowStride(int width, int bitsPerPixel);

// The largest 24-bit raster (in bytes) the reader accepts: 1 GiB, or TOMAREL_MAX_IMAGE_BYTES when set.
// A value that is not a positive number of bytes throws (MessageId::BadImageLimit).
std::uint64_t maxImageBytes();

// Asked on its thread before each new raster is allocated (its width, height, bits per pixel and
// bytes), so that a caller running several pictures at once can hold them under one memory budget:
// it may wait, or throw to refuse. setRasterGate returns the gate it replaces; nullptr is none.
using RasterGate = std::function<void(int width, int height, int bitCount, std::uint64_t bytes)>;
RasterGate* setRasterGate(RasterGate* gate);

// While one of these lives on a thread, the memory of the largest raster let go on that thread is
// kept (one at a time) for the next raster of about its size made there, instead of being given
// back to the system and faulted in, cleared, again. A thread that runs picture after picture opens
// one around them; elsewhere nothing is kept. Scopes nest; the outermost gives the memory back.
class KeepRasters {
public:
    KeepRasters();
    ~KeepRasters();
    KeepRasters(const KeepRasters&) = delete;
    KeepRasters& operator=(const KeepRasters&) = delete;

    // Bytes this thread keeps now that rasters have used, all of which may be resident (0: none).
    static std::uint64_t bytes();
    // Whether a raster of this many bytes made now on this thread would take the kept memory.
    static bool serves(std::uint64_t bytes);
    // Gives the kept memory back now.
    static void release();
};

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(const TBitmap& other) { Assign(other); }
    TBitmap& operator=(const TBitmap& other)
    {
        Assign(other);
        return *this;
    }
    TBitmap(TBitmap&&) noexcept = default;
    TBitmap& operator=(TBitmap&&) noexcept = default;
    ~TBitmap() = default;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Resizing keeps the pixel format; the pixels are zero afterwards (palette index 0 or black).
    void SetWidth(int width) { SetSize(width, FHeight); }
    void SetHeight(int height) { SetSize(FWidth, height); }
    void SetSize(int width, int height);
    bool Empty() const { return FWidth == 0 || FHeight == 0; }

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Setting pf24bit converts palette, 16-bit and 32-bit rasters to blue, green, red bytes.
    void SetPixelFormat(TPixelFormat format);

    // The colour table (palette formats, or one a 24-bit file carried). A 24-bit bitmap that still
    // holds one writes it into a saved file.
    const std::vector<TRGBQuad>& Palette() const { return FPalette; }
    void SetPalette(std::vector<TRGBQuad> palette) { FPalette = std::move(palette); }
    void ReleasePalette() { FPalette.clear(); }

    // Channel masks of a pf15bit, pf16bit, pf32bit or pfCustom raster.
    BitMasks Masks() const { return FMasks; }
    void SetMasks(BitMasks masks) { FMasks = masks; }
    // Bits per pixel of the raster actually held (pfCustom rasters are 16 or 32 bits).
    int BitCount() const { return FBitCount; }

    // Row 0 is the top row of the picture, whatever the order of rows in memory.
    std::uint8_t* ScanLine(int row);
    const std::uint8_t* ScanLine(int row) const;

    // An independent copy: the raster is shared until either side writes through ScanLine.
    void Assign(const TBitmap& source);
    // Whether another bitmap still shares the raster, so that the next ScanLine for writing copies it.
    bool SharesRaster() const { return FRaster && FRaster.use_count() > 1; }

    // Raster layout, for the codec and the fast loops. Rows are StrideBytes() apart, bottom-up when
    // BottomUp() (as in a BMP file) and top-down otherwise.
    std::size_t StrideBytes() const { return FStride; }
    bool BottomUp() const { return FBottomUp; }
    // Replaces the raster by a new one of this size, format and row order, filled with zero bytes,
    // and returns its first byte in memory (the bottom row when bottomUp).
    std::uint8_t* ResetRaster(int width, int height, TPixelFormat format, int bitCount, bool bottomUp);
    // As ResetRaster, but the bytes are whatever the memory held: in kept memory (KeepRasters),
    // another picture's. The caller writes every byte of every row, padding included, before
    // anything reads the raster, or gives it up.
    std::uint8_t* ResetRasterForWriting(int width, int height, TPixelFormat format, int bitCount, bool bottomUp);

private:
    struct Raster;
    std::uint8_t* reset(int width, int height, TPixelFormat format, int bitCount, bool bottomUp, bool zeroed);
    std::uint8_t* rowAddress(int row) const;
    void detach();

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = pf24bit;
    int FBitCount = 24;
    std::size_t FStride = 0;
    bool FBottomUp = true;
    std::shared_ptr<Raster> FRaster;
    std::vector<TRGBQuad> FPalette;
    BitMasks FMasks;
};
