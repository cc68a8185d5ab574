// The catalogue: both languages, the locale rule, path filling and escaping.
#include "errors.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace {

// Sets (or clears, for nullopt) the three locale variables for one test and puts them back after.
class LocaleScope {
public:
    LocaleScope(std::optional<std::string> all, std::optional<std::string> messages, std::optional<std::string> lang)
    {
        set("LC_ALL", all);
        set("LC_MESSAGES", messages);
        set("LANG", lang);
    }
    // Each variable was saved once, so the order of restoring does not matter. One that was unset
    // is removed again, not left as an empty string.
    ~LocaleScope()
    {
        for (const auto& [name, value] : m_saved)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }

private:
    void set(const char* name, const std::optional<std::string>& value)
    {
        // The old value is copied into a std::string before setenv runs, since the pointer from
        // getenv may not survive the change.
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // The names are kept as bare pointers, which works because the constructor passes string
    // literals.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

struct LocaleCase {
    std::optional<std::string> all, messages, lang;
    Language expected;
};

// Rows that set several variables give them conflicting languages, so the result shows which was
// followed: with LC_MESSAGES ja_JP and LANG de_DE, following LANG would not give Japanese.
TEST(Messages, LanguageFollowsTheFirstLocaleVariableThatIsSet)
{
    const LocaleCase cases[] = {
        {std::nullopt, std::nullopt, "ja_JP.UTF-8", Language::Japanese},
        {std::nullopt, std::nullopt, "en_GB.UTF-8", Language::English},
        {std::nullopt, std::nullopt, std::nullopt, Language::English},
        {"C", std::nullopt, "ja_JP.UTF-8", Language::English},         // LC_ALL wins
        {std::nullopt, "ja_JP.UTF-8", "de_DE.UTF-8", Language::Japanese}, // then LC_MESSAGES
        {"", "", "ja_JP.eucJP", Language::Japanese},                   // empty ones do not count
    };
    for (const auto& c : cases) {
        // The scope ends with each pass of the loop, so one case's variables are gone before the
        // next sets its own.
        LocaleScope scope(c.all, c.messages, c.lang);
        EXPECT_EQ(languageFromEnvironment(), c.expected) << c.all.value_or("-") << " " << c.messages.value_or("-")
                                                         << " " << c.lang.value_or("-");
    }
}

// The first error is built before the switch to Japanese and read after it, so its text must be
// fixed at construction. The system's reason stays the same in both languages.
TEST(Messages, ErrorsCarryTheTextOfTheLanguageChosenWhenThrown)
{
    setLanguage(Language::English);
    const FileOpenError english("/pics/a.bmp", std::error_code(ENOENT, std::system_category()));
    setLanguage(Language::Japanese);
    const FileOpenError japanese("/pics/a.bmp", std::error_code(ENOENT, std::system_category()));
    EXPECT_STREQ(english.what(), "Cannot open file /pics/a.bmp: No such file or directory");
    EXPECT_STREQ(japanese.what(), "ファイル /pics/a.bmp は開けません: No such file or directory");
    EXPECT_EQ(japanese.path(), "/pics/a.bmp");
    EXPECT_EQ(japanese.reason(), "No such file or directory");
    EXPECT_STREQ(FileCreateError("/x").what(), "ファイル /x を作成できません");
}

// Backslashes are doubled so that a name holding a real backslash and an n cannot look like one
// holding a newline. The cut sequence E5 86 is the start of the three bytes E5 86 99 that spell 写,
// and each of its bytes is escaped singly.
TEST(Messages, PathsAreShownEscaped)
{
    struct Case {
        std::string raw, shown;
    };
    const Case cases[] = {
        {"/pics/photo.bmp", "/pics/photo.bmp"},
        {"/pics/写真.bmp", "/pics/写真.bmp"},
        {"a\nb.bmp", "a\\nb.bmp"},
        {"tab\there", "tab\\there"},
        {"bell\x07", "bell\\x07"},
        {"latin1-\xE9.bmp", "latin1-\\xE9.bmp"},  // not UTF-8
        {"\xE5\x86", "\\xE5\\x86"},              // a sequence cut short
        {"\xC0\xAF", "\\xC0\\xAF"},              // an overlong slash
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayPath(c.raw), c.shown);
    setLanguage(Language::Japanese);
    // Without an error code the message ends after the sentence, with no colon or reason.
    EXPECT_STREQ(FileOpenError("a\nb.bmp").what(), "ファイル a\\nb.bmp は開けません");
}

// The what() text of std::bad_alloc is left to the implementation, so failureText puts the
// catalogue's words in its place; the runtime_error's own text comes through unchanged in either
// language.
TEST(Messages, FailedAllocationsAreSaidInWords)
{
    setLanguage(Language::Japanese);
    EXPECT_EQ(failureText(std::bad_alloc()), "メモリが足りません");
    setLanguage(Language::English);
    EXPECT_EQ(failureText(std::bad_alloc()), "Out of memory");
    EXPECT_EQ(failureText(std::runtime_error("other")), "other");
    setLanguage(Language::Japanese);
}

} // namespace
