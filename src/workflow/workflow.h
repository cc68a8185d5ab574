// One picture's way through Tomarel: load, 24 bits, tone, resize, name, save. Every front end runs
// these steps and nothing of its own.
#pragma once

#include "atomicfile.h"
#include "codec.h"
#include "errors.h"
#include "job.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace workflow {

// The size of the window's preview.
inline constexpr Size previewSize{256, 256};

// What a caller learns while a run goes on: the resize's percentages (0..100, as the resampler
// reports them) and whether to stop. cancelled is asked between steps and at every report.
struct Observer {
    std::function<void(std::int32_t percent)> progress;
    std::function<bool()> cancelled;
};

// Thrown when the observer asked to stop; nothing has been written then (a result written straight
// into a device or FIFO may have begun).
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// A resize whose raster (the final one or the one after the width pass) would exceed the raster
// limit, refused before anything is allocated.
struct ResizeTooLarge : TomarelError {
    ResizeTooLarge(Size size, std::uint64_t needBytes, std::uint64_t limitBytes);
};

// A picture in 24-bit form, ready to tone; an empty picture (a zero-byte file) stays empty.
Picture loadPicture(const std::string& path);
Picture loadPicture(std::span<const std::uint8_t> bytes);

// Brings a bitmap to 24 bits without a palette, as every step after loading needs it.
void to24Bits(TBitmap& bitmap);

// A picture without pixels cannot be toned, previewed or saved as a result: EmptyPicture.
void requirePixels(const TBitmap& bitmap);

// Tones a 24-bit bitmap in place (nothing when toning.tone is false).
void tone(TBitmap& bitmap, const Toning& toning);

// Resizes in place, width first; the observer sees the percentages. ResizeTooLarge before anything
// is allocated when a raster on the way exceeds the limit.
void resize(TBitmap& bitmap, Size size, const Observer& observer = {});

// ResizeTooLarge when a 24-bit raster of size exceeds the raster limit.
void requireRasterWithinLimit(Size size);

// The toned picture scaled to the preview's square, whatever its proportions.
TBitmap preview(const TBitmap& toned);

// Writes the picture in its format to path (atomically, by the writer's rules), or into memory. The
// observer is asked between pieces of a large write whether to stop.
void save(const Picture& picture, const std::string& path, const WriteRules& rules = {}, const Observer& observer = {});
std::vector<std::uint8_t> encode(const Picture& picture);

// Saves the result of input under its output name by the rules a run applies (never onto the input
// itself; a device at a name the user did not give is refused). Returns the path written.
std::string saveResult(const Picture& picture, const std::string& input, const Output& output = {});

// The whole run of one job: check the output, load, require pixels, tone, resize, save under its
// output name. Returns the path written ("-" for standard output). Failures throw with the texts of
// the catalogue; an existing result that the job keeps throws OutputExists before anything is read.
std::string run(const Job& job, const Observer& observer = {});

} // namespace workflow
