// What one run does to one picture: the value every front end fills in and the workflow carries out.
#pragma once

#include "codec.h"
#include "toners.h"

#include <cstdint>
#include <optional>
#include <string>

namespace workflow {

// The factory tint (the "sepia" toner): the settings' defaults and what a run tones with unless told otherwise.
inline constexpr std::uint8_t factoryU = factoryTint.U;
inline constexpr std::uint8_t factoryV = factoryTint.V;

// What the result's name is made of when no output path is given: prefix + the input's file name.
inline constexpr std::string_view defaultPrefix = "$";

struct Tint {
    std::uint8_t u = factoryU;
    std::uint8_t v = factoryV;
    friend bool operator==(const Tint&, const Tint&) = default;
};

// Split toning's two tints and balance, as the colour unit takes them.
struct Split {
    Tint shadows;
    Tint highlights;
    std::uint8_t balance = 128;
    friend bool operator==(const Split&, const Split&) = default;
};

// How pixels are toned; tone = false only brings them to 24 bits. A split replaces the tint, and the
// strength (0..100 percent) blends the toned pixel with the untoned one.
struct Toning {
    Toning() = default;
    Toning(bool toned, Tint pair) : tone(toned), tint(pair) {}

    bool tone = true;
    Tint tint;
    std::optional<Split> split;
    int strength = 100;
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Where a result goes: standard output, the given path, or prefix + the input's file name in the
// folder given or else the input's folder.
struct Output {
    // The user's own name for the result: a device, FIFO or socket there is written straight into.
    std::optional<std::string> path;
    std::string prefix = std::string(defaultPrefix);
    std::optional<std::string> folder;
    bool standardOutput = false;
    // An existing result is left alone and the job counts as skipped.
    bool keepExisting = false;
};

// How the result is written. Without a format: the output name's picture extension, else the
// source's format.
struct Encoding {
    std::optional<ImageFormat> format;
    int quality = 0;       // 1..100 for JPEG and WebP; 0: the source's (see WriteOptions)
    int pngLevel = -1;     // PNG's deflate level 0..9; below 0 the default (see WriteOptions)
    bool strip = false;    // leave every piece of metadata out
    bool allPages = false; // tone every page of a multi-page source, not just the first
    // A JPEG tinted into a JPEG by its DCT blocks: luma's kept, chroma the tint's one level
    // (runKeptLuma); only with a plain tint, no resize.
    bool keepLuma = false;
};

struct Job {
    std::string input; // with standardInput only the name messages give it
    bool standardInput = false;
    Toning toning;
    std::optional<Size> resize; // after toning, width first
    Output output;
    Encoding encoding;
};

} // namespace workflow
