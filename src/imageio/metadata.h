// What a picture carries besides its pixels, as the readers find it and the writers put it back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class ResolutionUnit { None, Inch, Centimetre, Metre }; // None: only the aspect ratio is known

struct Resolution {
    double x = 0;
    double y = 0;
    ResolutionUnit unit = ResolutionUnit::None;
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

struct TextEntry {
    std::string keyword;
    std::string text;
    bool utf8 = false; // iTXt (UTF-8) rather than tEXt (Latin-1)
    friend bool operator==(const TextEntry&, const TextEntry&) = default;
};

struct Metadata {
    std::vector<std::uint8_t> icc;
    std::vector<std::uint8_t> exif; // the TIFF structure, from its byte-order mark on
    std::vector<std::uint8_t> xmp;
    std::optional<Resolution> resolution;
    std::vector<TextEntry> text;
    // 1..8 as EXIF and TIFF number them: from the EXIF block or the TIFF tag; 1 when neither says.
    std::uint16_t orientation = 1;
    friend bool operator==(const Metadata&, const Metadata&) = default;
};

// What all of a picture's metadata together may take in memory.
inline constexpr std::uint64_t maxMetadataBytes = std::uint64_t{64} << 20;

// Counts metadata as a reader collects it; past maxMetadataBytes it throws MetadataTooLarge.
class MetadataBudget {
public:
    void take(std::uint64_t bytes);

private:
    std::uint64_t m_used = 0;
};

// The orientation tag of IFD0 in an EXIF block; 1 when absent or out of range.
std::uint16_t exifOrientation(std::span<const std::uint8_t> exif);

// The data colour space of an ICC profile ("RGB ", "GRAY", "CMYK"), empty when too short to say.
std::string iccColourSpace(std::span<const std::uint8_t> icc);

// Pixels per metre of a resolution with a unit (rounded), or nullopt for an aspect ratio only.
std::optional<std::uint32_t> pixelsPerMetre(double value, ResolutionUnit unit);
