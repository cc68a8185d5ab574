// The built-in toners: named chroma pairs after the classic darkroom toners.
#pragma once

#include "tone_table.h"

#include <span>
#include <string_view>

// The factory tint, a sepia: the first toner, the settings' defaults and what a run tones with
// unless told otherwise.
inline constexpr Tint factoryTint{117, 137};

struct Toner {
    std::string_view name; // lower-case ASCII letters, digits and '-'
    Tint tint;
};

// "sepia" (the factory tint) first, then the others in a fixed order.
std::span<const Toner> builtinToners();

// The built-in toner of that name, or nullptr.
const Toner* findToner(std::string_view name);

// Whether a name is one a toner may have: not empty, lower-case ASCII letters, digits and '-'.
bool validTonerName(std::string_view name);
