// One picture's way through Tomarel: load, 24 bits, tone, resize, name, save. Every front end runs
// these steps and nothing of its own.
#pragma once

#include "atomicfile.h"
#include "bytesource.h"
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
// reports them) and whether to stop. cancelled is asked between steps and at every report. note
// hears, one line each, what the result leaves out of the source (metadata, alpha, pages).
struct Observer {
    std::function<void(std::int32_t percent)> progress;
    std::function<bool()> cancelled;
    std::function<void(const std::string& text)> note;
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
Picture loadPicture(const std::string& path, const ReadOptions& options = {});
Picture loadPicture(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});
Picture loadPicture(ByteSource& source, const ReadOptions& options = {});

// Brings a bitmap to 24 bits without a palette, as every step after loading needs it.
void to24Bits(TBitmap& bitmap);

// A picture without pixels cannot be toned, previewed or saved as a result: EmptyPicture.
void requirePixels(const TBitmap& bitmap);

// Tones a 24-bit bitmap in place (nothing when toning.tone is false).
void tone(TBitmap& bitmap, const Toning& toning);
// Tones every page's colour; alpha stays as it is.
void tone(Picture& picture, const Toning& toning);

// Resizes in place, width first; the observer sees the percentages. ResizeTooLarge before anything
// is allocated when a raster on the way exceeds the limit.
void resize(TBitmap& bitmap, Size size, const Observer& observer = {});
// Every page and its alpha alike.
void resize(Picture& picture, Size size, const Observer& observer = {});

// ResizeTooLarge when a 24-bit raster of size exceeds the raster limit.
void requireRasterWithinLimit(Size size);

// The toned picture scaled to the preview's square, whatever its proportions.
TBitmap preview(const TBitmap& toned);
// preview() of the picture toned by tone(), byte for byte, without a toned copy of the whole picture:
// each thread tones a band of rows where it stays in the cache and scales it across at once.
TBitmap tonedPreview(const TBitmap& source, const Toning& toning);

// The bitmap as it is meant to be seen: EXIF/TIFF orientation 1..8 undone (others: a copy).
TBitmap upright(const TBitmap& bitmap, std::uint16_t orientation);

// The note for the pages of a multi-page source that were not read ("pages 2-5 left out ..."),
// empty when there are none.
std::string pagesLeftOut(const Picture& picture);

// The format a job's result is written in: encoding.format, else the picture extension of
// output.path, else the source's.
ImageFormat resultFormat(const Job& job, ImageFormat source);

// The result's path: outputPath, with the format's extension when it differs from the source's.
std::string resultPath(const Job& job, ImageFormat source, ImageFormat result);

// The path a job will write before its input is read: its result's format decides the extension
// only with --format and a default name, and then the input's first bytes give the source's.
std::string plannedPath(const Job& job);

// Writes the picture in encoding.format (its own by default) to path (atomically, by the writer's
// rules), or into memory. What the format cannot hold is left out first, each with one note to
// observer.note; the observer is asked between pieces of a large write whether to stop.
void save(Picture picture, const std::string& path, const Encoding& encoding = {}, const WriteRules& rules = {},
          const Observer& observer = {});
std::vector<std::uint8_t> encode(Picture picture, const Encoding& encoding = {},
                                 const std::function<void(const std::string&)>& note = {});

// Saves the result of input, in the picture's format, under its output name by the rules a run
// applies (never onto the input itself; a device at a name the user did not give is refused).
// Returns the path written.
std::string saveResult(Picture picture, const std::string& input, const Output& output = {},
                       const Observer& observer = {});

// The whole run of one job: check the output, load, require pixels, tone, resize, save under its
// output name. Returns the path written ("-" for standard output). Failures throw with the texts of
// the catalogue; an existing result that the job keeps throws OutputExists before anything is read.
std::string run(const Job& job, const Observer& observer = {});

} // namespace workflow
