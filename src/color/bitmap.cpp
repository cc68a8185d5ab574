#include "bitmap.h"

#include "errors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/mman.h>

namespace {

constexpr std::uint64_t defaultMaxImageBytes = std::uint64_t{1} << 30;

thread_local RasterGate* rasterGate = nullptr;

// Large rasters come straight from the kernel: the pages are zero without a pass over them, and
// transparent huge pages make the first touch of each page cheap.
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t mapThreshold = std::size_t{4} << 20;

// The memory of one raster: a mapping of its own for large ones, the heap's for the rest.
struct Storage {
    std::uint8_t* bytes = nullptr;
    std::size_t capacity = 0; // usable from bytes on
    std::size_t touched = 0;  // the most that a raster in it has used, all of which may be resident
    void* mapped = nullptr;
    std::size_t mappedLength = 0;
};

// Zero-filled memory for size bytes.
Storage allocate(std::size_t size)
{
    Storage storage;
    if (size >= mapThreshold) {
        storage.mappedLength = (size + 2 * hugePage - 1) / hugePage * hugePage;
        void* base = ::mmap(nullptr, storage.mappedLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::bad_alloc();
        storage.mapped = base;
        const auto address = reinterpret_cast<std::uintptr_t>(base);
        const auto aligned = (address + hugePage - 1) / hugePage * hugePage;
        storage.bytes = reinterpret_cast<std::uint8_t*>(aligned);
        storage.capacity = storage.mappedLength - static_cast<std::size_t>(aligned - address);
#if defined(MADV_HUGEPAGE)
        ::madvise(storage.bytes, storage.capacity / hugePage * hugePage, MADV_HUGEPAGE);
#endif
        return storage;
    }
    storage.bytes = static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
    if (storage.bytes == nullptr)
        throw std::bad_alloc();
    storage.capacity = size;
    return storage;
}

void giveBack(Storage& storage) noexcept
{
    if (storage.mapped != nullptr)
        ::munmap(storage.mapped, storage.mappedLength);
    else
        std::free(storage.bytes);
    storage = Storage{};
}

// What a thread keeps between pictures. Plain data, so that nothing of it runs when the thread
// ends: the outermost KeepRasters has given the memory back by then.
struct Keeper {
    int depth = 0;
    Storage kept;
};
thread_local Keeper keeper;

// Kept memory serves a raster of at least half its size: more than that left unused would stay
// resident for nothing.
bool keptServes(std::size_t size)
{
    const std::size_t capacity = keeper.kept.capacity;
    return keeper.kept.bytes != nullptr && size <= capacity && size >= capacity / 2;
}

Storage obtain(std::size_t size, bool zeroed)
{
    if (keptServes(size)) {
        Storage storage = keeper.kept;
        keeper.kept = Storage{};
        if (zeroed)
            std::memset(storage.bytes, 0, size);
        storage.touched = std::max(storage.touched, size);
        return storage;
    }
    // Kept memory too small for this raster is not held beside it.
    if (keeper.kept.bytes != nullptr && size > keeper.kept.capacity / 2)
        giveBack(keeper.kept);
    Storage storage = allocate(size);
    storage.touched = size;
    return storage;
}

void letGo(Storage& storage) noexcept
{
    if (keeper.depth > 0 && storage.capacity >= keeper.kept.capacity) {
        giveBack(keeper.kept);
        keeper.kept = storage;
        storage = Storage{};
        return;
    }
    giveBack(storage);
}

} // namespace

// The bytes of one raster, owned and never shared between two writers.
struct TBitmap::Raster {
    Raster(std::size_t length, bool zeroed) : storage(obtain(length, zeroed)), bytes(storage.bytes), size(length) {}
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;
    ~Raster() { letGo(storage); }

    Storage storage;
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};

KeepRasters::KeepRasters() { ++keeper.depth; }

KeepRasters::~KeepRasters()
{
    if (--keeper.depth == 0)
        giveBack(keeper.kept);
}

std::uint64_t KeepRasters::bytes() { return keeper.kept.touched; }

bool KeepRasters::serves(std::uint64_t bytes)
{
    return bytes <= SIZE_MAX && keptServes(static_cast<std::size_t>(bytes));
}

void KeepRasters::release() { giveBack(keeper.kept); }

int bitsPerPixel(TPixelFormat format)
{
    switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    case pfDevice:
    case pfCustom: break;
    }
    return 0;
}

std::size_t rowStride(int width, int bitsPerPixel)
{
    const auto bits = static_cast<std::uint64_t>(width < 0 ? 0 : width) * static_cast<std::uint64_t>(bitsPerPixel);
    return static_cast<std::size_t>((bits + 31) / 32 * 4);
}

std::uint64_t maxImageBytes()
{
    const char* text = std::getenv("TOMAREL_MAX_IMAGE_BYTES");
    if (text == nullptr || *text == '\0')
        return defaultMaxImageBytes;
    // Digits only: strtoull would take "-1" as the largest number and switch the limit off.
    std::uint64_t value = 0;
    for (const char* digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || value > (UINT64_MAX - static_cast<std::uint64_t>(*digit - '0')) / 10)
            throw TomarelError(MessageId::BadImageLimit, withPath(::text(MessageId::BadImageLimit), displayPath(text)));
        value = value * 10 + static_cast<std::uint64_t>(*digit - '0');
    }
    if (value == 0)
        throw TomarelError(MessageId::BadImageLimit, withPath(::text(MessageId::BadImageLimit), displayPath(text)));
    return value;
}

RasterGate* setRasterGate(RasterGate* gate)
{
    RasterGate* previous = rasterGate;
    rasterGate = gate;
    return previous;
}

void TBitmap::SetSize(int width, int height)
{
    if (width < 0 || height < 0)
        throw InvalidSize(std::to_string(width) + " x " + std::to_string(height));
    if (width == FWidth && height == FHeight)
        return;
    int bitCount = FBitCount;
    if (bitCount == 0)
        bitCount = 24;
    ResetRaster(width, height, FPixelFormat, bitCount, FBottomUp);
}

std::uint8_t* TBitmap::ResetRaster(int width, int height, TPixelFormat format, int bitCount, bool bottomUp)
{
    return reset(width, height, format, bitCount, bottomUp, true);
}

std::uint8_t* TBitmap::ResetRasterForWriting(int width, int height, TPixelFormat format, int bitCount, bool bottomUp)
{
    return reset(width, height, format, bitCount, bottomUp, false);
}

std::uint8_t* TBitmap::reset(int width, int height, TPixelFormat format, int bitCount, bool bottomUp, bool zeroed)
{
    if (width < 0 || height < 0)
        throw InvalidSize(std::to_string(width) + " x " + std::to_string(height));
    const std::size_t stride = rowStride(width, bitCount);
    const std::uint64_t size = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
    if (size > SIZE_MAX / 2)
        throw std::bad_alloc();
    if (rasterGate != nullptr && *rasterGate)
        (*rasterGate)(width, height, bitCount, size);
    auto raster = std::make_shared<Raster>(static_cast<std::size_t>(size), zeroed);
    FRaster = std::move(raster);
    FWidth = width;
    FHeight = height;
    FPixelFormat = format;
    FBitCount = bitCount;
    FStride = stride;
    FBottomUp = bottomUp;
    return FRaster->bytes;
}

std::uint8_t* TBitmap::rowAddress(int row) const
{
    if (row < 0 || row >= FHeight || !FRaster)
        throw ScanLineRangeError();
    const auto index = static_cast<std::size_t>(FBottomUp ? FHeight - 1 - row : row);
    return FRaster->bytes + index * FStride;
}

std::uint8_t* TBitmap::ScanLine(int row)
{
    detach();
    return rowAddress(row);
}

const std::uint8_t* TBitmap::ScanLine(int row) const { return rowAddress(row); }

void TBitmap::detach()
{
    if (!FRaster || FRaster.use_count() == 1)
        return;
    auto copy = std::make_shared<Raster>(FRaster->size, false); // every byte copied over
    std::memcpy(copy->bytes, FRaster->bytes, FRaster->size);
    FRaster = std::move(copy);
}

void TBitmap::Assign(const TBitmap& source)
{
    if (&source == this)
        return;
    FWidth = source.FWidth;
    FHeight = source.FHeight;
    FPixelFormat = source.FPixelFormat;
    FBitCount = source.FBitCount;
    FStride = source.FStride;
    FBottomUp = source.FBottomUp;
    FRaster = source.FRaster;
    FPalette = source.FPalette;
    FMasks = source.FMasks;
}
