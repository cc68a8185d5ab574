/*
 * Caps the running total of metadata bytes and pulls single values out of raw EXIF and ICC blocks.
 * The parsers check lengths before reading and answer malformed input with 1 or an empty string;
 * only the budget throws.
 */
#include "metadata.h"

#include "errors.h"

#include <cmath>

void MetadataBudget::take(std::uint64_t bytes)
{
    // Subtracting avoids the wrap that adding a huge size could cause. It relies on m_used staying
    // within the maximum, so a refused take leaves it unchanged.
    if (bytes > maxMetadataBytes - m_used)
        throw MetadataTooLarge(maxMetadataBytes);
    m_used += bytes;
}

std::uint16_t exifOrientation(std::span<const std::uint8_t> exif)
{
    if (exif.size() < 8)
        return 1;
    const bool little = exif[0] == 'I' && exif[1] == 'I';
    if (!little && !(exif[0] == 'M' && exif[1] == 'M'))
        return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return static_cast<std::uint32_t>(little ? (exif[at] | exif[at + 1] << 8) : (exif[at] << 8 | exif[at + 1]));
    };
    const auto u32 = [&](std::size_t at) -> std::uint64_t { return little ? (u16(at) | std::uint64_t{u16(at + 2)} << 16) : (std::uint64_t{u16(at)} << 16 | u16(at + 2)); };
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > exif.size())
        return 1;
    const std::uint32_t entries = u16(static_cast<std::size_t>(ifd));
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Sums are 64-bit, so a wild offset fails the size test instead of wrapping. With ifd at
        // 8, entry 1 starts at 8 + 2 + 12 = 22.
        const std::uint64_t at = ifd + 2 + 12 * std::uint64_t{i};
        if (at + 12 > exif.size())
            return 1;
        const auto entry = static_cast<std::size_t>(at);
        if (u16(entry) != 0x0112)
            continue;
        // SHORT, count 1: the value sits in the first two bytes of the value field.
        if (u16(entry + 2) != 3 || u32(entry + 4) != 1)
            return 1;
        const std::uint32_t value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<std::uint16_t>(value) : std::uint16_t{1};
    }
    return 1;
}

std::string iccColourSpace(std::span<const std::uint8_t> icc)
{
    if (icc.size() < 20)
        return {};
    // Padding is kept, so RGB comes back with a trailing space.
    return std::string(reinterpret_cast<const char*>(icc.data() + 16), 4);
}

std::optional<std::uint32_t> pixelsPerMetre(double value, ResolutionUnit unit)
{
    double perMetre = 0;
    switch (unit) {
    case ResolutionUnit::None: return std::nullopt;
    case ResolutionUnit::Inch: perMetre = value / 0.0254; break;
    case ResolutionUnit::Centimetre: perMetre = value * 100; break;
    case ResolutionUnit::Metre: perMetre = value; break;
    }
    // Negated so that NaN is refused along with negatives. 72 per inch gives 2834.6, returned as
    // 2835.
    if (!(perMetre >= 0) || perMetre > 4294967295.0)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::lround(perMetre));
}
