// The INI layer on arbitrary file content: reading never fails, and a written key reads back.
#include "inifile.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first bytes choose the names and the value; the rest is the file.
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t split = all.empty() ? 0 : static_cast<unsigned char>(all[0]) % 16;
    const std::string_view head = all.substr(all.empty() ? 0 : 1, split);
    const std::string_view content = all.substr(std::min(all.size(), 1 + split));

    static constexpr std::string_view sections[] = {"Window", "Color", "color", "x"};
    static constexpr std::string_view keys[] = {"Left", "Top", "U", "v"};
    const std::string_view section = sections[size % 4];
    const std::string_view key = keys[(size / 4) % 4];

    (void)ini::ReadInteger(content, section, key, -1);
    (void)ini::ReadString(content, "Color", "U");
    std::int32_t value = 0;
    (void)ini::ParseInteger(head, value, ini::HexPrefixes::DollarAnd0xAndX);

    std::string written;
    try {
        written = ini::WriteString(content, section, key, head);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const auto back = ini::ReadString(written, section, key);
    if (!back)
        std::abort();
    // A value without blanks or quotes at its ends reads back as it was written.
    const auto plain = [](char c) { return c != ' ' && c != '\t' && c != '"' && c != '\''; };
    if (!head.empty() && plain(head.front()) && plain(head.back()) && *back != head)
        std::abort();
    return 0;
}
