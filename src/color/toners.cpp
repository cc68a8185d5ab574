#include "toners.h"

#include <algorithm>
#include <array>

namespace {

// Chosen on a grey ramp through YUVToRGB: warm brown, purple-brown, golden ochre, red-brown, a barely
// warm neutral, Prussian blue.
constexpr std::array<Toner, 6> toners = {{
    {"sepia", factoryTint},
    {"selenium", {130, 135}},
    {"gold", {104, 138}},
    {"copper", {114, 150}},
    {"platinum", {123, 131}},
    {"cyanotype", {150, 112}},
}};

} // namespace

std::span<const Toner> builtinToners() { return toners; }

const Toner* findToner(std::string_view name)
{
    const auto found = std::find_if(toners.begin(), toners.end(), [name](const Toner& t) { return t.name == name; });
    return found == toners.end() ? nullptr : &*found;
}

bool validTonerName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}
