// One picture's way through Tomarel: load, 24 bits, tone, resize, name, save. Every front end runs
// these steps and nothing of its own.
#pragma once

#include "codec.h"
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

// Thrown when the observer asked to stop; nothing has been written then.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// A picture in 24-bit form, ready to tone; an empty picture (a zero-byte file) stays empty.
Picture loadPicture(const std::string& path, const ReadOptions& options = {});
Picture loadPicture(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});

// Brings a bitmap to 24 bits without a palette, as every step after loading needs it.
void to24Bits(TBitmap& bitmap);

// A picture without pixels cannot be toned, previewed or saved as a result: EmptyPicture.
void requirePixels(const TBitmap& bitmap);

// Tones a 24-bit bitmap in place (nothing when toning.tone is false).
void tone(TBitmap& bitmap, const Toning& toning);
// Tones every page's colour; alpha stays as it is.
void tone(Picture& picture, const Toning& toning);

// Resizes in place, width first; the observer sees the percentages.
void resize(TBitmap& bitmap, Size size, const Observer& observer = {});
// Every page and its alpha alike.
void resize(Picture& picture, Size size, const Observer& observer = {});

// The toned picture scaled to the preview's square, whatever its proportions.
TBitmap preview(const TBitmap& toned);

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

// Writes the picture in format (its own by default) to path (atomically), or into memory. What
// the format cannot hold is left out first, each with one note to note.
void save(Picture picture, const std::string& path, const Encoding& encoding = {},
          const std::function<void(const std::string&)>& note = {});
std::vector<std::uint8_t> encode(Picture picture, const Encoding& encoding = {},
                                 const std::function<void(const std::string&)>& note = {});

// The whole run of one job: load, require pixels, tone, resize, save under its output name. Returns
// the path written. Failures throw with the texts of the catalogue.
std::string run(const Job& job, const Observer& observer = {});

} // namespace workflow
