// A small INI layer that reads and writes one key at a time, the whole file each time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

// Which prefixes introduce a hexadecimal number besides "$" and "0x"/"0X".
enum class HexPrefixes { DollarAnd0x, DollarAnd0xAndX };

// The integer conversion of settings values and typed U and V: leading spaces, an optional sign,
// then decimal digits or a hexadecimal prefix and hex digits, nothing after. Decimal must fit 32 bits; hexadecimal takes up
// to 32 bits and wraps into the signed range ($FFFFFFFF is -1). False when the text does not convert.
[[nodiscard]] bool ParseInteger(std::string_view text, std::int32_t& value,
                                HexPrefixes prefixes = HexPrefixes::DollarAnd0x);

// The value of key in the first section called section (names compared without regard to ASCII
// case), with blanks around it and one pair of enclosing quotes removed. Nothing when either is missing.
std::optional<std::string> ReadString(std::string_view content, std::string_view section, std::string_view key);

// The names of the keys of the first section called section, in the file's order and as written
// there; nothing when there is no such section.
std::optional<std::vector<std::string>> ReadKeys(std::string_view content, std::string_view section);

// The integer value of a key, or fallback when it is missing or does not convert.
std::int32_t ReadInteger(std::string_view content, std::string_view section, std::string_view key,
                         std::int32_t fallback);

// Content with one key set: its line is replaced in place when the key exists, otherwise the key is
// added at the end of the section, or the section at the end of the content. Every other byte stays,
// and added lines use the content's own line ending (LF for new content). Throws
// std::invalid_argument for names or values that a line cannot hold (line breaks, "=" in a key,
// "]" in a section, NUL bytes, an empty key).
std::string WriteString(std::string_view content, std::string_view section, std::string_view key,
                        std::string_view value);

// The whole file, or an empty string when there is none. A file that exists but cannot be read (a
// folder, a FIFO, no permission) throws FileOpenError with the system's reason.
std::string ReadFileContent(const std::string& path);

// File-level calls, each reading the file anew.
std::int32_t ReadIntegerFromFile(const std::string& path, std::string_view section, std::string_view key,
                                 std::int32_t fallback);

// Writes through the atomic file writer, so a crash never leaves half a file behind. Throws
// IniWriteError with the path and the reason when the file cannot be read back or written.
void WriteStringToFile(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value);

} // namespace ini
