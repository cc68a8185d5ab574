/*
 * Tests the ini functions from the inside out: ParseInteger on a bare value, then reading and
 * writing on content held in memory, then the same on real files. The functions in memory take the
 * whole content, and WriteString returns the whole new content, so most cases are rows of strings
 * and several writes are chained by passing each result on. The file tests get an empty folder
 * from IniFileTest, and two of them a small tmpfs from ScratchMount. Those for a full disk, a
 * read-only file and a read-only folder also check that the old settings survive the refusal.
 */
#include "inifile.h"

#include "errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "scratch_mount.h"

namespace fs = std::filesystem;

namespace {

// One text for ParseInteger with its default prefixes. value counts only where converts is true;
// the zeros in the other rows are not compared.
struct IntegerCase {
    std::string_view text;
    bool converts;
    std::int32_t value;
};

// Blanks may lead, but a tab may not, and a sign comes before the prefix. Leading zeros do not
// mean octal: "0009" is 9. The limits differ by base: decimal must fit the signed range, so
// 2147483648 fails, while hexadecimal may use the full 32 bits.
constexpr IntegerCase integerCases[] = {
    {"0", true, 0},
    {"  42", true, 42},
    {"-1", true, -1},
    {"+7", true, 7},
    {"0x20", true, 32},
    {"0X20", true, 32},
    {"$ff", true, 255},
    {"-$10", true, -16},
    {"$FFFFFFFF", true, -1},              // hexadecimal wraps into the signed range
    {"2147483647", true, 2147483647},
    {"-2147483648", true, -2147483647 - 1},
    {"2147483648", false, 0},             // decimal beyond 32 bits
    {"$100000000", false, 0},             // more than 32 bits of hex
    {"abc", false, 0},
    {"", false, 0},
    {" ", false, 0},
    {"12 ", false, 0},                    // nothing may follow the digits
    {"0x", false, 0},
    {"$", false, 0},
    {"-", false, 0},
    {"x20", false, 0},                    // a bare x is for the edit boxes only
    {"1x", false, 0},
    {"\t5", false, 0},
    {"0009", true, 9},
};

TEST(ParseInteger, ConvertsDecimalAndHexadecimal)
{
    for (const auto& c : integerCases) {
        // Starts as a number no row expects, so a conversion that reports success without storing
        // its result is noticed.
        std::int32_t value = 12345;
        EXPECT_EQ(ini::ParseInteger(c.text, value), c.converts) << c.text;
        if (c.converts) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The third argument admits the bare x that the table above sees refused. The sign still comes
// first and the case of the x does not matter: x1f is 16 + 15 = 31, and -X10 is -16.
TEST(ParseInteger, BareXIsHexadecimalWhenAsked)
{
    std::int32_t value = 0;
    ASSERT_TRUE(ini::ParseInteger("x1f", value, ini::HexPrefixes::DollarAnd0xAndX));
    EXPECT_EQ(value, 31);
    ASSERT_TRUE(ini::ParseInteger(" -X10", value, ini::HexPrefixes::DollarAnd0xAndX));
    EXPECT_EQ(value, -16);
}

struct ReadCase {
    std::string_view content, section, key;
    // nullopt means that the key was not found, which is not the same as a key with an empty
    // value.
    std::optional<std::string_view> expected;
};

// A broken header opens no section, so the keys after it belong to none. The last row gives its
// length because a string_view made from the bare literal would end at the NUL: 8 bytes of header,
// 5 of the line with the NUL and 4 of the last make 17. The NUL is part of that line's key, so the
// key is not "U" and the next line is found.
const ReadCase readCases[] = {
    {"[Color]\nU=12\n", "color", "u", "12"},                                  // names ignore case
    {"[Color]\r\nU=12\r\nV=34\r\n", "Color", "V", "34"},                      // CRLF
    {"\xEF\xBB\xBF[Color]\nU=12\n", "Color", "U", "12"},                      // byte-order mark
    {"[Color]\nU=1\n[Color]\nU=2\nV=3\n", "Color", "U", "1"},                 // first section wins
    {"[Color]\nU=1\n[Color]\nV=3\n", "Color", "V", std::nullopt},             // ... and only it counts
    {"[Color]\nU=1\nU=2\n", "Color", "U", "1"},                               // first key wins
    {"U=5\n[Color]\n", "Color", "U", std::nullopt},                           // key before any section
    {"[Color]\nU\nU=7\n", "Color", "U", "7"},                                 // a line without "="
    {"[Color]\n;U=5\n", "Color", "U", std::nullopt},                          // comment
    {"[Color]\n  U  =   9  \n", "Color", "U", "9"},                           // blanks around
    {"[Color]\nU=\"abc \"\n", "Color", "U", "abc "},                          // quotes removed
    {"[ Color ]\nU=4\n", "Color", "U", "4"},
    {"[Color]\nU=1=2\n", "Color", "U", "1=2"},
    {"[Color]\nU=1", "Color", "U", "1"},                                      // no final line break
    {"[Other]\nU=1\n", "Color", "U", std::nullopt},
    {"", "Color", "U", std::nullopt},
    {"[Color\nU=1\n", "Color", "U", std::nullopt},                            // broken header
    {std::string_view("[Color]\n\0U=1\nU=2\n", 17), "Color", "U", "2"},       // NUL byte in a line
};

TEST(ReadString, FindsKeysAsThePrivateProfileCallsDo)
{
    for (const auto& c : readCases) {
        const auto value = ini::ReadString(c.content, c.section, c.key);
        // ASSERT_EQ leaves the test when only one side has a value, so both can be dereferenced
        // below.
        ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.content;
        if (value) {
            EXPECT_EQ(*value, *c.expected) << c.content;
        }
    }
}

TEST(ReadKeys, ListsTheFirstSectionOfThatName)
{
    using Keys = std::optional<std::vector<std::string>>;
    // Holds what must not be listed: a comment, a line without "=", a key of another section and a
    // second section of the same name. The names come back without blanks and in the file's own
    // spelling and order.
    const std::string content = "[Toners]\n; note\n gold = 1,2\nnoequals\nSepia=3,4\n\n[Other]\nx=1\n[toners]\nlater=5,6\n";
    EXPECT_EQ(ini::ReadKeys(content, "TONERS"), (Keys{{"gold", "Sepia"}}));
    // An empty section gives an empty list, a missing one no list at all; callers can tell the two
    // apart.
    EXPECT_EQ(ini::ReadKeys("[Toners]\n", "Toners"), Keys{std::vector<std::string>{}});
    EXPECT_EQ(ini::ReadKeys("[Color]\nU=1\n", "Toners"), Keys{});
    // Keys before any section belong to none.
    EXPECT_EQ(ini::ReadKeys("a=1\n[Toners]\nb=2", "Toners"), (Keys{{"b"}}));
}

TEST(ReadInteger, FallsBackWhenTheValueDoesNotParse)
{
    EXPECT_EQ(ini::ReadInteger("[Color]\nU=abc\n", "Color", "U", 117), 117);
    // ParseInteger refuses a blank after the digits, so this works only because the blanks around
    // the value are removed before it is parsed.
    EXPECT_EQ(ini::ReadInteger("[Color]\nU= 0x20 \n", "Color", "U", 117), 32);
    EXPECT_EQ(ini::ReadInteger("[Color]\n", "Color", "U", 117), 117);
}

TEST(ReadInteger, SurvivesGarbage)
{
    std::string junk;
    // 7919 is odd, so 256 steps in a row run through each byte value once: NUL, line breaks,
    // brackets and "=" all turn up. The product stays below 2^31.
    for (int i = 0; i < 100000; ++i)
        junk.push_back(static_cast<char>((i * 7919) % 256));
    EXPECT_EQ(ini::ReadInteger(junk, "Color", "U", 117), 117);

    // A line of 10 MiB must not be cut or stop the search, as the key after it is still wanted.
    std::string longLine = "[Color]\nX=" + std::string(10 * 1024 * 1024, 'a') + "\nU=5\n";
    EXPECT_EQ(ini::ReadInteger(longLine, "Color", "U", 117), 5);
    // One line of 10 MiB that opens a header again and again and never closes it.
    EXPECT_EQ(ini::ReadInteger(std::string(10 * 1024 * 1024, '['), "Color", "U", 117), 117);
}

// Begins with no content at all. A section is added at the end when its first key is written, so
// the order of the calls becomes the order in the file, and with no line to copy from the line
// break is a plain "\n".
TEST(WriteString, NewContentGetsBothSectionsInOrder)
{
    std::string content;
    content = ini::WriteString(content, "Window", "Left", "392");
    content = ini::WriteString(content, "Window", "Top", "223");
    content = ini::WriteString(content, "Color", "U", "117");
    content = ini::WriteString(content, "Color", "V", "137");
    EXPECT_EQ(content, "[Window]\nLeft=392\nTop=223\n[Color]\nU=117\nV=137\n");
}

// expected is the whole content after the write, not just the changed line, so damage elsewhere
// shows as well.
struct WriteCase {
    std::string_view content, section, key, value, expected;
};

// When a key is replaced, the blanks around its "=" are not kept: "  u = 1" becomes "  u=2", with
// only the indentation left.
const WriteCase writeCases[] = {
    // replaced in place; other sections, keys, comments and the order stay
    {"; mine\n[color]\nv=1\nu=2\n[Other]\nk=v\n", "Color", "U", "9", "; mine\n[color]\nv=1\nu=9\n[Other]\nk=v\n"},
    // a new key goes after the section's last line, before the blank line that separates sections
    {"[Window]\nLeft=1\n\n[Color]\nU=2\n", "Window", "Top", "5", "[Window]\nLeft=1\nTop=5\n\n[Color]\nU=2\n"},
    // CRLF is kept for added lines
    {"[Window]\r\nLeft=1\r\n", "Color", "U", "3", "[Window]\r\nLeft=1\r\n[Color]\r\nU=3\r\n"},
    {"[Window]\r\nLeft=1\r\n", "Window", "Top", "3", "[Window]\r\nLeft=1\r\nTop=3\r\n"},
    {"[Window]\r\nLeft=1\r\n", "Window", "Left", "-3", "[Window]\r\nLeft=-3\r\n"},
    // content without a final line break
    {"[Window]\nLeft=1", "Window", "Top", "2", "[Window]\nLeft=1\nTop=2\n"},
    {"[Window]\nLeft=1", "Color", "U", "2", "[Window]\nLeft=1\n[Color]\nU=2\n"},
    // the byte-order mark stays in front
    {"\xEF\xBB\xBF[Color]\nU=1\n", "Color", "U", "2", "\xEF\xBB\xBF[Color]\nU=2\n"},
    {"\xEF\xBB\xBF", "Color", "U", "2", "\xEF\xBB\xBF[Color]\nU=2\n"},
    // duplicate sections: the first one is written
    {"[Color]\nU=1\n[Color]\nV=2\n", "Color", "V", "3", "[Color]\nU=1\nV=3\n[Color]\nV=2\n"},
    // a line without "=" is kept as it is
    {"[Color]\ngarbage\nU=1\n", "Color", "U", "2", "[Color]\ngarbage\nU=2\n"},
    // indentation and the file's spelling of the key are kept
    {"[Color]\n  u = 1\n", "Color", "U", "2", "[Color]\n  u=2\n"},
};

TEST(WriteString, ChangesOnlyTheOneKey)
{
    for (const auto& c : writeCases)
        EXPECT_EQ(ini::WriteString(c.content, c.section, c.key, c.value), c.expected) << c.content;
}

// Each of these would read back as something else: the line break would start a section X, "U="
// with 1 would become key U with the value "=1", and the "]" would end the section's name early.
// An empty key could not be named at all.
TEST(WriteString, RefusesWhatALineCannotHold)
{
    EXPECT_THROW((void)ini::WriteString("", "Color", "U", "1\n[X]"), std::invalid_argument);
    EXPECT_THROW((void)ini::WriteString("", "Color", "U=", "1"), std::invalid_argument);
    EXPECT_THROW((void)ini::WriteString("", "Co]lor", "U", "1"), std::invalid_argument);
    EXPECT_THROW((void)ini::WriteString("", "Color", "", "1"), std::invalid_argument);
}

TEST(WriteString, KeepsALongLineAndJunk)
{
    // The bracketed part does not open a section, since two control bytes stand before it on the
    // line. The bytes ff and fe are not valid UTF-8 and must still come through unchanged.
    const std::string junk = "\x01\x02[\xff\xfe]\n" + std::string(10 * 1024 * 1024, 'z') + "\n";
    const std::string written = ini::WriteString(junk, "Color", "U", "7");
    EXPECT_EQ(written, junk + "[Color]\nU=7\n");
}

// Gives each file test an empty folder of its own, named after the test, and removes it afterwards
// with whatever the test left there.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("inifile_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name can come up again, as Google Test's seed is 0 unless the tests are shuffled;
        // what an aborted run left behind has to go first.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Opened in binary mode and read byte by byte, so line breaks and blanks are compared as they
    // stand in the file.
    static std::string slurp(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path folder;
};

TEST_F(IniFileTest, WritesAtomicallyAndLeavesNothingBeside)
{
    const auto path = (folder / "tomarel.ini").string();
    // A file that does not exist reads as the default instead of failing; the first write then
    // creates it.
    EXPECT_EQ(ini::ReadIntegerFromFile(path, "Color", "U", 117), 117);
    ini::WriteStringToFile(path, "Color", "U", "5");
    ini::WriteStringToFile(path, "Color", "V", "6");
    EXPECT_EQ(slurp(path), "[Color]\nU=5\nV=6\n");
    EXPECT_EQ(ini::ReadIntegerFromFile(path, "color", "v", 0), 6);
    // Counts the entries of the folder: only the settings file may remain, without any temporary
    // file from the two writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, RefusedWriteNamesThePath)
{
    // A plain file where a folder should be: refused for root too.
    std::ofstream(folder / "blocker") << "x";
    const auto path = (folder / "blocker" / "tomarel.ini").string();
    try {
        ini::WriteStringToFile(path, "Color", "U", "5");
        FAIL() << "the write was not refused";
    } catch (const IniWriteError& failure) {
        EXPECT_EQ(std::string(failure.what()), path + " に書き込めません: Not a directory");
    }
}

TEST_F(IniFileTest, ReadOnlyFileIsNotReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: a read-only file does not stop root";
    const auto path = folder / "tomarel.ini";
    std::ofstream(path) << "[Color]\nU=1\n";
    // The folder stays writable, so renaming a new file over this one would succeed. The writer
    // has to respect the permission of the file itself.
    fs::permissions(path, fs::perms::owner_read);
    EXPECT_THROW(ini::WriteStringToFile(path.string(), "Color", "U", "5"), IniWriteError);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(slurp(path), "[Color]\nU=1\n");
}

TEST_F(IniFileTest, WritesThroughALinkToItsTarget)
{
    const auto target = folder / "real.ini";
    std::ofstream(target) << "[Other]\nk=v\n";
    fs::create_symlink(target, folder / "tomarel.ini");
    ini::WriteStringToFile((folder / "tomarel.ini").string(), "Color", "U", "5");
    // Renaming a new file onto the link's own name would replace the link and leave real.ini with
    // its old content; this line and the next rule out both.
    EXPECT_TRUE(fs::is_symlink(folder / "tomarel.ini"));
    EXPECT_EQ(slurp(target), "[Other]\nk=v\n[Color]\nU=5\n");
}

// A full disk and a read-only folder on a tmpfs of the test's own: both hold as root too.
TEST_F(IniFileTest, FullDiskKeepsTheOldSettings)
{
    const auto disk = ScratchMount::make(64 * 1024);
    if (!disk)
        GTEST_SKIP() << "cannot mount a scratch tmpfs here (needs CAP_SYS_ADMIN)";
    const auto path = disk->path() / "tomarel.ini";
    std::ofstream(path) << "[Color]\nU=1\n";
    // Filled only after the settings are written, so the old file is whole and no room is left for
    // a new one.
    ASSERT_TRUE(disk->fill());
    // A value as long as the disk cannot fit beside the old file.
    EXPECT_THROW(ini::WriteStringToFile(path.string(), "Color", "U", std::string(128 * 1024, '7')), IniWriteError);
    // The failed write must neither shorten the old file nor leave a partial one: a third entry in
    // the folder would be such a leftover.
    EXPECT_EQ(slurp(path), "[Color]\nU=1\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(disk->path()), fs::directory_iterator()), 2); // the file and the filler
}

TEST_F(IniFileTest, ReadOnlyFolderKeepsTheOldSettings)
{
    const auto disk = ScratchMount::make(64 * 1024);
    if (!disk)
        GTEST_SKIP() << "cannot mount a scratch tmpfs here (needs CAP_SYS_ADMIN)";
    const auto path = disk->path() / "tomarel.ini";
    std::ofstream(path) << "[Color]\nU=1\n";
    // The old settings must be written before this, since afterwards the mount refuses any change.
    // Unlike permission bits, a read-only mount also stops root, so this test does not skip for
    // root.
    ASSERT_TRUE(disk->makeReadOnly());
    try {
        ini::WriteStringToFile(path.string(), "Color", "U", "5");
        FAIL() << "the write was not refused";
    } catch (const IniWriteError& failure) {
        EXPECT_EQ(std::string(failure.what()), path.string() + " に書き込めません: Read-only file system");
    }
    EXPECT_EQ(slurp(path), "[Color]\nU=1\n");
}

} // namespace
