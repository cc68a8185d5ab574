/*
 * Settings text is treated as a sequence of lines, and a key is looked up, listed or replaced
 * without building a model of the file. The lookups and WriteString walk the content with a
 * LineCursor and classify each line with sectionName and then keyLine, so they agree on what a
 * section and a key are. These functions work purely on text passed in and keep no state between
 * calls. The file-level functions wrap them with a read and, for writing, an atomic replacement of
 * the whole file.
 */
#include "inifile.h"

#include "atomicfile.h"
#include "bytesource.h"
#include "errors.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace ini {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Independent of the locale. Bytes outside A to Z, including those of UTF-8 letters, must match
// exactly.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// One line of the content: [begin, end) is its text without the line break, next starts the line after.
struct Line {
    // For "a=1\r\nb" the first line has begin 0, end 3 and next 5.
    std::size_t begin = 0, end = 0, next = 0;
};

// Holds a view only, so the content must outlive the cursor and the texts it hands out.
class LineCursor {
public:
    explicit LineCursor(std::string_view content) : m_content(content)
    {
        // Without this skip a section header on the first line would not start with "[" and would
        // be missed.
        if (m_content.substr(0, byteOrderMark.size()) == byteOrderMark)
            m_pos = byteOrderMark.size();
    }

    bool next(Line& line)
    {
        // Content that ends in a line break yields no extra empty line after it.
        if (m_pos >= m_content.size())
            return false;
        line.begin = m_pos;
        const auto feed = m_content.find('\n', m_pos);
        line.next = feed == std::string_view::npos ? m_content.size() : feed + 1;
        line.end = feed == std::string_view::npos ? m_content.size() : feed;
        // The length test keeps an empty line from looking at the byte before its own start.
        if (line.end > line.begin && m_content[line.end - 1] == '\r')
            --line.end;
        m_pos = line.next;
        return true;
    }

    std::string_view text(const Line& line) const { return m_content.substr(line.begin, line.end - line.begin); }

private:
    std::string_view m_content;
    std::size_t m_pos = 0;
};

// The name of a "[name]" line, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line)
{
    line = trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    // The first "]" closes the name and the rest of the line is ignored: "[Color] x" is section
    // "Color", while "[Color" names no section.
    const auto close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(1, close - 1));
}

// Both are views into the line, trimmed of blanks; quotes are still on the value.
struct KeyLine {
    std::string_view name, value;
};

// A "name=value" line; comments, blank lines and lines without "=" hold no key.
std::optional<KeyLine> keyLine(std::string_view line)
{
    const auto trimmed = trim(line);
    // A semicolon starts a comment only at the front of a line; in "a=1 ; x" the value is "1 ; x".
    if (trimmed.empty() || trimmed.front() == ';')
        return std::nullopt;
    // The first "=" separates, so "a=b=c" is key "a" with value "b=c".
    const auto equals = trimmed.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const auto name = trim(trimmed.substr(0, equals));
    if (name.empty())
        return std::nullopt;
    return KeyLine{name, trim(trimmed.substr(equals + 1))};
}

std::string_view lineEnding(std::string_view content)
{
    // The first line break decides for the whole content; without one the answer is LF.
    const auto feed = content.find('\n');
    if (feed != std::string_view::npos && feed > 0 && content[feed - 1] == '\r')
        return "\r\n";
    return "\n";
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bad text is refused, not escaped, as the format read here has no escapes: a line break inside a
// value would start a new line that could pass for another key or section.
void checkLineSafe(std::string_view text, std::string_view forbidden)
{
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0' || forbidden.find(c) != std::string_view::npos)
            throw std::invalid_argument("ini: name or value does not fit on one line");
}

// The whole content of a regular file through the readers' byte source (which refuses FIFOs and
// devices before it could block on them); nothing when there is no file.
std::optional<std::string> readWhole(const std::string& path)
{
    std::error_code error;
    // exists() follows links, so a link whose target is missing needs the second test. It then
    // goes on to FileSource instead of counting as no file.
    if (!std::filesystem::exists(path, error) && !std::filesystem::is_symlink(path, error))
        return std::nullopt;
    FileSource source(path);
    std::string content(static_cast<std::size_t>(source.size()), '\0');
    const std::size_t got = source.readAt(0, reinterpret_cast<std::uint8_t*>(content.data()), content.size());
    // A read shorter than the reported size must not leave the zero filler at the end.
    content.resize(got);
    return content;
}

} // namespace

bool ParseInteger(std::string_view text, std::int32_t& value, HexPrefixes prefixes)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    // The prefix comes after the sign, so "-$10" is -16.
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    } else if (prefixes == HexPrefixes::DollarAnd0xAndX && i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    }
    // Catches empty text and a sign or prefix with no digits, such as "-" or "$".
    if (i == text.size())
        return false;

    // Checked after each digit, so it never exceeds 32 bits before the next multiplication and the
    // 64-bit type cannot overflow, however long the text.
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            return false;
        magnitude = magnitude * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
        if (magnitude > 0xFFFFFFFFu)
            return false;
    }
    if (hex) {
        // Hexadecimal fills the 32 bits; the sign applies to the wrapped value.
        auto bits = static_cast<std::uint32_t>(magnitude);
        // Two's complement negation in unsigned arithmetic: "-$1" becomes $FFFFFFFF, which is -1,
        // and "-$FFFFFFFF" becomes 1.
        if (negative)
            bits = ~bits + 1u;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    // The negative side reaches one further: "-2147483648" converts, "2147483648" does not.
    if (magnitude > (negative ? 2147483648u : 2147483647u))
        return false;
    // Negated in 64 bits because 2147483648 has no positive 32-bit form. The caller's value is
    // assigned only on success.
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
}

std::optional<std::string> ReadString(std::string_view content, std::string_view section, std::string_view key)
{
    LineCursor cursor(content);
    Line line;
    bool inSection = false;
    bool seenSection = false;
    while (cursor.next(line)) {
        const auto text = cursor.text(line);
        if (const auto name = sectionName(text)) {
            if (inSection)
                return std::nullopt;   // only the first section of that name counts
            inSection = !seenSection && sameName(*name, section);
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection)
            continue;
        // The first key of that name wins; later duplicates are not reached.
        if (const auto entry = keyLine(text); entry && sameName(entry->name, key)) {
            auto found = entry->value;
            // Blanks were trimmed before the quotes come off, so blanks inside the quotes survive.
            // A lone quote character stays, and a bare pair gives an empty string.
            if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') && found.back() == found.front())
                found = found.substr(1, found.size() - 2);
            return std::string(found);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> ReadKeys(std::string_view content, std::string_view section)
{
    LineCursor cursor(content);
    Line line;
    // Also serves as the "inside the section" flag: it is empty until the header is found, then
    // holds a list that may have no entries. Repeated keys are listed each time they occur.
    std::optional<std::vector<std::string>> keys;
    while (cursor.next(line)) {
        const auto text = cursor.text(line);
        if (const auto name = sectionName(text)) {
            if (keys)
                break;
            if (sameName(*name, section))
                keys.emplace();
            continue;
        }
        if (const auto entry = keyLine(text); keys && entry)
            keys->emplace_back(entry->name);
    }
    return keys;
}

std::int32_t ReadInteger(std::string_view content, std::string_view section, std::string_view key,
                         std::int32_t fallback)
{
    const auto text = ReadString(content, section, key);
    std::int32_t value = 0;
    // Text with a tail, such as "12px", gives the fallback as well.
    if (!text || !ParseInteger(*text, value))
        return fallback;
    return value;
}

std::string WriteString(std::string_view content, std::string_view section, std::string_view key,
                        std::string_view value)
{
    checkLineSafe(section, "]");
    checkLineSafe(key, "=");
    checkLineSafe(value, "");
    // Reading trims names, so a key or section stored with outer blanks could not be found again.
    if (trim(key).empty() || trim(key) != key || trim(section) != section)
        throw std::invalid_argument("ini: a key needs a name without surrounding blanks");

    const std::string eol(lineEnding(content));
    LineCursor cursor(content);
    Line line;
    bool inSection = false;
    bool found = false;
    std::size_t insertAt = 0;        // after the section's last non-blank line
    bool insertNeedsBreak = false;   // that line ends the content without a line break
    while (cursor.next(line)) {
        const auto text = cursor.text(line);
        if (const auto name = sectionName(text)) {
            if (inSection)
                break;
            if (!found && sameName(*name, section)) {
                inSection = found = true;
                // Starting right after the header lets a section without keys take its first one
                // there.
                insertAt = line.next;
                insertNeedsBreak = content[line.next - 1] != '\n';
            }
            continue;
        }
        if (!inSection)
            continue;
        if (const auto entry = keyLine(text); entry && sameName(entry->name, key)) {
            // Keeps the line's indentation, the key's existing spelling and the line break, and
            // replaces the rest: "  u = 5" set to 7 becomes "  u=7". Quotes in the old value go
            // too, so a caller that needs them must pass them.
            std::string result(content.substr(0, line.begin));
            const auto indent = text.substr(0, text.find_first_not_of(" \t"));
            result.append(indent).append(entry->name).append("=").append(value);
            result.append(content.substr(line.end));
            return result;
        }
        // Blank lines do not move the insertion point. In "[A]\nx=1\n\n[B]\n" it stays at 8, so a
        // new key lands under x and the blank line still separates the sections. Comment lines do
        // move it.
        if (!trim(text).empty()) {
            insertAt = line.next;
            insertNeedsBreak = content[line.next - 1] != '\n';
        }
    }

    std::string result;
    if (found) {
        result.append(content.substr(0, insertAt));
        // Otherwise the new key would be glued to the last line.
        if (insertNeedsBreak)
            result.append(eol);
        result.append(key).append("=").append(value).append(eol);
        result.append(content.substr(insertAt));
        return result;
    }
    result.assign(content);
    // Content that is only a byte order mark gets no break, so the header follows the mark
    // directly instead of an empty line.
    if (!result.empty() && result.back() != '\n' && result != byteOrderMark)
        result.append(eol);
    result.append("[").append(section).append("]").append(eol);
    result.append(key).append("=").append(value).append(eol);
    return result;
}

// A missing file and an empty one look the same to the caller.
std::string ReadFileContent(const std::string& path) { return readWhole(path).value_or(std::string()); }

std::int32_t ReadIntegerFromFile(const std::string& path, std::string_view section, std::string_view key,
                                 std::int32_t fallback)
{
    return ReadInteger(ReadFileContent(path), section, key, fallback);
}

void WriteStringToFile(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value)
{
    // A file that exists but cannot be read must not be replaced by our keys alone.
    std::string content;
    // A missing file starts from empty content and is created. The std::invalid_argument for names
    // or values that do not fit on a line is not converted here and reaches the caller as it is.
    try {
        content = WriteString(readWhole(path).value_or(std::string()), section, key, value);
    } catch (const TomarelError& failure) {
        throw IniWriteError(path, failure.reason());
    }
    // The new content is complete before the writer starts, so a refused name or value leaves the
    // file untouched.
    try {
        writeFileAtomically(path, [&](ByteSink& sink) {
            sink.write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
        });
    } catch (const FileCreateError& failure) {
        throw IniWriteError(path, failure.reason());
    }
}

} // namespace ini
