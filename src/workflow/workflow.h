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
// reports them) and whether to stop. cancelled is asked between steps and at every report.
struct Observer {
    std::function<void(std::int32_t percent)> progress;
    std::function<bool()> cancelled;
};

// Thrown when the observer asked to stop; nothing has been written then.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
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

// Resizes in place, width first; the observer sees the percentages.
void resize(TBitmap& bitmap, Size size, const Observer& observer = {});

// The toned picture scaled to the preview's square, whatever its proportions.
TBitmap preview(const TBitmap& toned);

// Writes the picture in its format to path (atomically), or into memory.
void save(const Picture& picture, const std::string& path);
std::vector<std::uint8_t> encode(const Picture& picture);

// The whole run of one job: load, require pixels, tone, resize, save under its output name. Returns
// the path written. Failures throw with the texts of the catalogue.
std::string run(const Job& job, const Observer& observer = {});

} // namespace workflow
